/*
 * Checks the Windows rules for paths, environment names, file attributes and error codes on
 * literal strings and numbers. The config path is built by normalizing the AppData value and
 * adding a fixed tail, and it fails if there is no value. Path cleaning works on the text alone
 * and has to be stable, so a cleaned path is cleaned again and compared. The environment lookup is
 * tested directly and through the function object made from the same entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_rules.hpp"

namespace {

TEST(WindowsConfigPath, JoinsAndNormalizesAppData) {
  // A ".." at a drive root or a share root is dropped, so neither can be climbed out of, while a
  // leading ".." in a relative path stays. A bare "C:" gains a backslash before the tail, and
  // blanks in the value are kept.
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\Users\u\AppData\Roaming)", R"(C:\Users\u\AppData\Roaming\zol\config.json)"},
      {R"(C:\Users\u\AppData\Roaming\)", R"(C:\Users\u\AppData\Roaming\zol\config.json)"},
      {"C:/Users/u//AppData/./Roaming", R"(C:\Users\u\AppData\Roaming\zol\config.json)"},
      {R"(C:\Users\u\x\..\Roaming)", R"(C:\Users\u\Roaming\zol\config.json)"},
      {R"(C:\..\..\Roaming)", R"(C:\Roaming\zol\config.json)"},
      {R"(\\srv\share\profiles\u)", R"(\\srv\share\profiles\u\zol\config.json)"},
      {"//srv/share/../u", R"(\\srv\share\u\zol\config.json)"},
      {" D:\\with space ", R"( D:\with space \zol\config.json)"},
      {R"(rel\dir)", R"(rel\dir\zol\config.json)"},
      {R"(..\up)", R"(..\up\zol\config.json)"},
      {"C:", R"(C:\zol\config.json)"},
  };
  for (const auto& [appData, want] : cases) {
    SCOPED_TRACE(appData);
    zol::Expected<std::string> got = zol::platform::windowsConfigPath(appData);
    // The result is checked before it is read; the error text is fetched only when the check
    // fails.
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, want);
  }
}

TEST(WindowsPath, CleansLexically) {
  // In a\..\..\b the first ".." cancels a and the second has nothing left to cancel, so ..\b
  // remains. After a root, as in \..\a, the extra ".." disappears. An empty path becomes ".".
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {".", "."},
      {R"(a\b\..\c\.\d\)", R"(a\c\d)"},
      {"a/b//c", R"(a\b\c)"},
      {R"(..\..\a)", R"(..\..\a)"},
      {R"(a\..\..\b)", R"(..\b)"},
      {R"(\..\a)", R"(\a)"},
      {R"(C:\..\a)", R"(C:\a)"},
      {R"(C:..\a)", R"(C:a)"},
      {"C:", "C:"},
      {R"(\\srv\share\..\x)", R"(\\srv\share\x)"},
      {R"(\\srv\\share\\x)", R"(\\srv\share\x)"},
      // A first element that reads as a drive keeps a "." in front, so that cleaning again
      // does not take it for a volume (".\C:." once became "C:." and then "C:").
      {R"(.\C:.)", R"(.\C:.)"},
      {R"(a\..\C:x)", R"(.\C:x)"},
      {R"(..\C:x)", R"(..\C:x)"},
      {R"(\C:x)", R"(\C:x)"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    const std::string cleaned = zol::platform::cleanWindowsPath(path);
    EXPECT_EQ(cleaned, want);
    EXPECT_EQ(zol::platform::cleanWindowsPath(cleaned), cleaned);
  }
}

TEST(WindowsConfigPath, UnsetOrEmptyAppDataFails) {
  // An unset variable and one set to nothing are different values but must give the same error.
  for (const std::optional<std::string>& appData :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    zol::Expected<std::string> got = zol::platform::windowsConfigPath(appData);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "%AppData% is not defined");
  }
}

TEST(WindowsEnv, NamesMatchWithoutRegardToCase) {
  // The first entry's name itself starts with "=", so the search for the separator has to begin
  // after the first character. Two entries differ only in case, and the earlier one wins.
  const std::vector<std::string> block = {
      "=C:=C:\\work", "appdata=C:\\first", "APPDATA=C:\\second", "Zol_Api_Key= k ", "EMPTY=", "NOEQUALS",
  };
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "AppData"), "C:\\first");
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "ZOL_API_KEY"), " k ");
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "zol_api_key"), " k ");
  // A variable with an empty value is found and gives "", unlike a name that is absent, which
  // gives nullopt.
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "empty"), "");
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "=c:"), "C:\\work");
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "ZOL_BASE_URL"), std::nullopt);
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "NOEQUALS"), std::nullopt);
  // A name that is only the beginning of another must not match it.
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "APPDAT"), std::nullopt);

  zol::EnvLookup env = zol::platform::envFromEntriesIgnoringCase(block);
  EXPECT_EQ(env("APPDATA"), "C:\\first");
}

TEST(WindowsPermissions, OwnerWriteBitDecidesReadOnly) {
  struct Case {
    std::uint32_t attributes;
    std::uint32_t mode;
    std::uint32_t want;
  };
  // These two bits stand for attributes that must pass through unchanged; only the read-only bit
  // may be set or cleared.
  const std::uint32_t archive = 0x20;
  const std::uint32_t hidden = 0x2;
  const Case cases[] = {
      {archive | zol::platform::kWindowsReadOnlyAttribute, 0600, archive},
      {archive, 0600, archive},
      {hidden, 0200, hidden},
      {archive, 0400, archive | zol::platform::kWindowsReadOnlyAttribute},
      {hidden | zol::platform::kWindowsReadOnlyAttribute, 0077,
       hidden | zol::platform::kWindowsReadOnlyAttribute},
      {0, 0, zol::platform::kWindowsReadOnlyAttribute},
  };
  for (const Case& c : cases) {
    // The trace prints the mode in decimal, so 0600 shows as 384.
    SCOPED_TRACE(c.mode);
    // Only octal 0200 counts: 0077 lets group and others write, yet the result is still read-only.
    EXPECT_EQ(zol::platform::windowsReadOnlyForMode(c.mode), (c.mode & 0200) == 0);
    EXPECT_EQ(zol::platform::windowsAttributesForMode(c.attributes, c.mode), c.want);
  }
}

TEST(WindowsErrors, OnlyNotFoundCodesMeanMissing) {
  // The code is added to the failure text because these loops have no trace.
  for (std::uint32_t code : {2u, 3u, 53u}) EXPECT_TRUE(zol::platform::windowsErrorMeansMissing(code)) << code;
  for (std::uint32_t code : {0u, 5u, 32u, 67u, 123u})
    EXPECT_FALSE(zol::platform::windowsErrorMeansMissing(code)) << code;
}

}  // namespace
