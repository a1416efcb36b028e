#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/windows_rules.hpp"

namespace {

TEST(WindowsConfigPath, JoinsAndNormalizesAppData) {
  // Each row pairs a value of %AppData% with the whole path wanted for it. A ".." cannot climb
  // above a root or a share: "C:\..\..\Roaming" loses both and keeps "C:\Roaming". Spaces are part
  // of a name and are not trimmed, so " D:" with its leading space is an ordinary relative element
  // and not a drive.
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
      // Separators only: the root of the current drive, never a network path to a host "zol".
      {R"(\)", R"(\zol\config.json)"},
      {"/", R"(\zol\config.json)"},
      {R"(\\)", R"(\zol\config.json)"},
      {"//", R"(\zol\config.json)"},
      {R"(/\)", R"(\zol\config.json)"},
      {R"(\\\)", R"(\zol\config.json)"},
      // A root alone stays a root, not the start of a share named zol.
      {R"(C:\\)", R"(C:\zol\config.json)"},
  };
  for (const auto& [appData, want] : cases) {
    SCOPED_TRACE(appData);
    zol::Expected<std::string> got = zol::platform::windowsConfigFile(appData, "zol", "config.json");
    // Stops the test here on a failure, because the next line reads the value that only a
    // successful result holds.
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, want);
  }
}

TEST(WindowsPath, CleansLexically) {
  // A ".." with nothing left to remove stays in a relative path but vanishes after a root. In
  // "a\..\..\b" the first one removes "a" and the second is kept, giving "..\b", whereas "\..\a"
  // gives "\a".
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
    // Cleaning must be idempotent: a second pass over a cleaned path may not change it, or a path
    // cleaned twice on its way could end up naming another file.
    EXPECT_EQ(zol::platform::cleanWindowsPath(cleaned), cleaned);
  }
}

// The rules paths.cpp forwards to on Windows, held here on every platform.
TEST(WindowsPath, TakenApartAndJoinedAroundTheRoot) {
  struct Case {
    // The input, followed by what the four functions make of it; root is a length in bytes from
    // the start of path.
    std::string path;
    std::size_t root;
    std::string parent;
    std::string base;
    bool absolute;
  };
  const Case cases[] = {
      {R"(C:\a\b\config.json)", 3, R"(C:\a\b)", "config.json", true},
      {R"(C:\a\b\)", 3, R"(C:\a)", "b", true},
      {"C:/a/b", 3, "C:/a", "b", true},
      {R"(C:\a)", 3, R"(C:\)", "a", true},
      {R"(C:\)", 3, R"(C:\)", "", true},
      {"C:", 2, "C:", "", false},
      {"C:rel", 2, "C:", "rel", false},
      {R"(\\srv\share\u\zol)", 12, R"(\\srv\share\u)", "zol", true},
      {R"(\\srv\share\u)", 12, R"(\\srv\share\)", "u", true},
      {R"(\\srv\share)", 11, R"(\\srv\share)", "", true},
      {R"(\\?\C:\x)", 7, R"(\\?\C:\)", "x", true},
      {R"(\\.\pipe\name)", 9, R"(\\.\pipe\)", "name", true},
      {R"(\a)", 1, R"(\)", "a", true},
      {R"(rel\dir)", 0, "rel", "dir", false},
      {"rel", 0, ".", "rel", false},
      {".", 0, ".", ".", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zol::platform::windowsRootLength(c.path), c.root);
    EXPECT_EQ(zol::platform::windowsParentDirectory(c.path), c.parent);
    EXPECT_EQ(zol::platform::windowsBaseName(c.path), c.base);
    EXPECT_EQ(zol::platform::isAbsoluteWindowsPath(c.path), c.absolute);
  }
  // Each join must put exactly one separator before "b", whether dir ends in none, one or several.
  // Two separators alone are the root of the current drive, so joining to them gives "\b"; keeping
  // both would make "b" read as a network host.
  EXPECT_EQ(zol::platform::joinWindowsPath(R"(C:\a)", "b"), R"(C:\a\b)");
  EXPECT_EQ(zol::platform::joinWindowsPath(R"(C:\)", "b"), R"(C:\b)");
  EXPECT_EQ(zol::platform::joinWindowsPath("C:", "b"), R"(C:\b)");
  EXPECT_EQ(zol::platform::joinWindowsPath(R"(C:\a\\)", "b"), R"(C:\a\b)");
  EXPECT_EQ(zol::platform::joinWindowsPath(R"(\\)", "b"), R"(\b)");
  EXPECT_EQ(zol::platform::joinWindowsPath(R"(\\srv\share\)", "b"), R"(\\srv\share\b)");
}

TEST(WindowsConfigPath, UnsetOrEmptyAppDataFails) {
  // An unset variable and one set to the empty string are different values of the optional, yet
  // both must fail with the same message instead of giving a path without its base directory.
  for (const std::optional<std::string>& appData :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    zol::Expected<std::string> got = zol::platform::windowsConfigFile(appData, "zol", "config.json");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "%AppData% is not defined");
  }
}

TEST(WindowsEnv, NamesMatchWithoutRegardToCase) {
  // The entry "=C:=C:\work" has a name that itself begins with "=", so the sign that ends a name
  // is looked for after the first character. "NOEQUALS" has no such sign and therefore defines
  // nothing.
  const std::vector<std::string> block = {
      "=C:=C:\\work", "appdata=C:\\first", "APPDATA=C:\\second", "Zol_Api_Key= k ", "EMPTY=", "NOEQUALS",
  };
  // "appdata" stands before "APPDATA" in the block, so its value wins although neither is spelled
  // like the name asked for.
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "AppData"), "C:\\first");
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "ZOL_API_KEY"), " k ");
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "zol_api_key"), " k ");
  // A variable set to nothing gives an empty string, which callers can tell from the nullopt of an
  // absent one.
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "empty"), "");
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "=c:"), "C:\\work");
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "ZOL_BASE_URL"), std::nullopt);
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "NOEQUALS"), std::nullopt);
  // Names must match over their whole length; a mere prefix of "appdata" finds nothing.
  EXPECT_EQ(zol::platform::lookupEnvIgnoringCase(block, "APPDAT"), std::nullopt);

  zol::EnvLookup env = zol::platform::envFromEntriesIgnoringCase(block);
  EXPECT_EQ(env("APPDATA"), "C:\\first");
}

// Only the entries whose values could not be read are refused, by the name the block gives
// them and matched in any case; everything else passes, unseen.
TEST(WindowsEnv, OnlyUnreadableVariablesAreRefusedAndOnlyByName) {
  // The list holds names alone, without "=value". "=C:" keeps its leading sign as part of the
  // name, which is why "C:" passes below.
  const zol::EnvCheck check = zol::platform::envCheckIgnoringCase({"zol_Api_Key", "=C:", "UNRELATED"});
  for (const char* name : {"ZOL_API_KEY", "zol_api_key"}) {
    zol::Status refused = check(name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().message,
              "environment variable zol_Api_Key is not valid Unicode (unpaired UTF-16 surrogate)");
  }
  // Near misses: one character more or one less than a refused name must pass, and so must the
  // empty name.
  for (const char* name : {"ZOL_BASE_URL", "AppData", "ZOL_API_KEY_", "ZOL_API_KE", "C:", ""}) {
    EXPECT_TRUE(check(name).ok()) << name;
  }
  EXPECT_TRUE(zol::platform::envCheckIgnoringCase({})("ZOL_API_KEY").ok());
}

// Only the first entry of a name counts, as for the system's own lookup: a later duplicate is
// neither read nor judged, whether it or the first one is the unreadable one.
TEST(WindowsEnv, TheFirstEntryOfANameIsTheOneJudgedAndRead) {
  const std::u16string bad = u"secret\xD800";
  const std::vector<std::u16string> block = {
      u"=C:=C:\\work",  u"ZOL_API_KEY=ok",     u"zol_api_key=" + bad,
      u"NOEQUALS",      u"Https_Proxy=" + bad, u"HTTPS_PROXY=http://later",
      u"=c:=" + bad,    u"odd\xDC00=" + bad,   u"ODD\xDC00=x",
      u"AppData=C:\\a",
  };
  const zol::platform::WindowsEnvironment environment = zol::platform::windowsEnvironment(block);
  EXPECT_EQ(environment.readable,
            (std::vector<std::string>{"=C:=C:\\work", "ZOL_API_KEY=ok", "AppData=C:\\a"}));
  EXPECT_EQ(environment.unreadable, (std::vector<std::string>{"Https_Proxy", "odd\xEF\xBF\xBD"}));

  const zol::EnvLookup lookup = zol::platform::envFromEntriesIgnoringCase(environment.readable);
  const zol::EnvCheck check = zol::platform::envCheckIgnoringCase(environment.unreadable);
  EXPECT_EQ(lookup("zol_api_key"), "ok");
  EXPECT_TRUE(check("ZOL_API_KEY").ok());
  EXPECT_EQ(lookup("=C:"), "C:\\work");
  EXPECT_EQ(lookup("HTTPS_PROXY"), std::nullopt);
  ASSERT_FALSE(check("https_proxy").ok());
  EXPECT_EQ(check("https_proxy").error().message,
            "environment variable Https_Proxy is not valid Unicode (unpaired UTF-16 surrogate)");
}

// A new file put in an old one's place takes on the old one's marks, except read-only, and
// nothing that describes the old file itself.
TEST(WindowsPermissions, AReplacedFileHandsOnItsAttributesButReadOnly) {
  // Together the rows ask for an allow list, not for a mask that strips read-only alone: 0x1 | 0x2
  // | 0x20 is 0x23 and comes out as 0x22, while the rows wanting 0 would fail if unlisted bits
  // were let through.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x2 | 0x4, 0x2 | 0x4},                              // hidden, system
      {0x1 | 0x2 | 0x20, 0x2 | 0x20},                      // read-only stays behind
      {0x80, 0},                                           // "normal" says only that no other is set
      {0x10 | 0x400 | 0x800 | 0x4000, 0},                  // directory, reparse point, compressed, encrypted
      {0x100 | 0x1000 | 0x2000, 0x100 | 0x1000 | 0x2000},  // temporary, offline, not indexed
  };
  for (const auto& [attributes, carried] : cases) {
    EXPECT_EQ(zol::platform::windowsCarriedAttributes(attributes), carried) << attributes;
  }
}

TEST(WindowsPermissions, OwnerWriteBitDecidesReadOnly) {
  struct Case {
    std::uint32_t attributes;
    std::uint32_t mode;
    std::uint32_t want;
  };
  const std::uint32_t archive = 0x20;
  const std::uint32_t hidden = 0x2;
  // Modes are octal. 0077 gives the group and others their write bits but lacks 0200, so the file
  // still becomes read-only. With archive (0x20) and mode 0400 the result is 0x21: the bit is
  // added and the rest stays.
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
    // The trace prints the mode in decimal, so 0600 appears as 384.
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(zol::platform::windowsReadOnlyForMode(c.mode), (c.mode & 0200) == 0);
    EXPECT_EQ(zol::platform::windowsAttributesForMode(c.attributes, c.mode), c.want);
  }
}

TEST(WindowsErrors, OnlyNotFoundCodesMeanMissing) {
  for (std::uint32_t code : {2u, 3u, 53u}) EXPECT_TRUE(zol::platform::windowsErrorMeansMissing(code)) << code;
  // These codes must not pass for a missing file, 0 included; a caller that took them for one
  // would hide the real error.
  for (std::uint32_t code : {0u, 5u, 32u, 67u, 123u})
    EXPECT_FALSE(zol::platform::windowsErrorMeansMissing(code)) << code;
}

TEST(WindowsUnicode, UTF16AndUTF8RoundTrip) {
  // U+1D11E lies beyond 16 bits: it is a surrogate pair in UTF-16 (D834 DD1E) and four bytes in
  // UTF-8, so it exercises the joining and splitting of pairs.
  const std::u16string texts[] = {
      u"", u"plain", u"caf\u00e9", u"\u2713 \u65e5\u672c", u"\U0001D11E clef", u"\u0000nul"};
  for (const std::u16string& text : texts) {
    std::optional<std::string> utf8 = zol::platform::utf8FromUTF16(text);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(zol::platform::utf16FromUTF8(*utf8), text);
    EXPECT_EQ(zol::platform::utf16FromUTF8Lossy(*utf8), text);
  }
  // Fixed bytes are needed beside the round trip, which two converters wrong in matching ways
  // would still pass.
  EXPECT_EQ(zol::platform::utf8FromUTF16(u"caf\u00e9 \U0001D11E"), "caf\xc3\xa9 \xf0\x9d\x84\x9e");
}

TEST(WindowsUnicode, UnpairedSurrogatesAndMalformedUTF8AreRefused) {
  const std::u16string unpaired[] = {
      {u'a', char16_t(0xD800)},              // high surrogate at the end
      {char16_t(0xD800), u'b'},              // high surrogate before a non-surrogate
      {char16_t(0xDC00), char16_t(0xD800)},  // the pair in the wrong order
      {u'x', char16_t(0xDFFF), u'y'},        // a lone low surrogate
  };
  for (const std::u16string& text : unpaired) EXPECT_EQ(zol::platform::utf8FromUTF16(text), std::nullopt);
  // Shown or sent instead, each becomes U+FFFD.
  const std::string replaced[] = {"a\xef\xbf\xbd",
                                  "\xef\xbf\xbd"
                                  "b",
                                  "\xef\xbf\xbd\xef\xbf\xbd", "x\xef\xbf\xbdy"};
  // Row i of replaced is the lossy form of row i of unpaired, so both arrays must keep the same
  // order and length. When a hex digit follows an escape such as \xbd, the literal has to be
  // split, as the second one is, or the escape would swallow that digit.
  for (std::size_t i = 0; i < std::size(unpaired); ++i) {
    EXPECT_EQ(zol::platform::utf8FromUTF16Lossy(unpaired[i]), replaced[i]) << i;
  }
  EXPECT_EQ(zol::platform::utf8FromUTF16Lossy(u"caf\u00e9 \U0001D11E"), "caf\xc3\xa9 \xf0\x9d\x84\x9e");

  // Bytes that no well-formed text holds: refused for names, shown as U+FFFD on a console.
  const std::pair<std::string, std::u16string> malformed[] = {
      {"a\xff", {u'a', char16_t(0xFFFD)}},
      {"\xc3", {char16_t(0xFFFD)}},
      {"\xed\xa0\x80", {char16_t(0xFFFD), char16_t(0xFFFD), char16_t(0xFFFD)}},  // an encoded surrogate
      {"\xc0\xaf", {char16_t(0xFFFD), char16_t(0xFFFD)}},                        // an overlong slash
  };
  // The replacement goes byte by byte, not sequence by sequence: the three bytes ED A0 80 show as
  // three U+FFFD. C0 AF would decode to 0x2F, the slash, if overlong forms were accepted.
  for (const auto& [bytes, shown] : malformed) {
    EXPECT_EQ(zol::platform::utf16FromUTF8(bytes), std::nullopt);
    EXPECT_EQ(zol::platform::utf16FromUTF8Lossy(bytes), shown);
  }
}

TEST(WindowsUnicode, IncompleteSequenceAtTheEndIsKeptBack) {
  // Only a tail that can still become a valid character is counted: F0 9D 84 lacks one byte, so 3
  // are kept. E0 80, ED A0 and F4 90 are already wrong at their second byte, and holding them back
  // would wait for a completion that cannot come.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 0},
      {"caf\xc3", 1},
      {"caf\xc3\xa9", 0},
      {"\xe2\x9c", 2},
      {"\xe2\x9c\x93", 0},
      {"\xf0\x9d\x84", 3},
      {"\xf0\x9d\x84\x9e", 0},
      {"\xf0", 1},
      {"a\x80", 0},
      {"\xff", 0},
      {"\xed\xa0", 0},  // no surrogates
      {"\xe0\x80", 0},
      {"\xf4\x90", 0},
      {"\x9e\x9e\x9e\x9e", 0},
  };
  for (const auto& [text, kept] : cases) {
    // PrintToString escapes the bytes, many of which are not valid UTF-8 and would garble the
    // trace.
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(zol::platform::incompleteUTF8Suffix(text), kept);
  }
}

TEST(WindowsCommandLine, SplitsLikeTheCRuntime) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  };
  // The literals are escaped once for C++, so the lines hold half the backslashes seen here. In
  // the row wanting "a\\\\b c", four backslashes stand before the quote: they give two, and the
  // quote opens a part that keeps the blank. In a"b"" c d the doubled quote gives one literal
  // quote and the part stays open to the end, making a single argument.
  const Case cases[] = {
      {u"zol.exe", {}},
      {u"zol.exe   ", {}},
      {u"", {}},
      {u"zol get caf\u00e9", {u"get", u"caf\u00e9"}},
      {u"\"C:\\Program Files\\zol.exe\" version", {u"version"}},
      {u"C:\\a\\zol.exe\tget\t\tx", {u"get", u"x"}},
      // The rows of the C runtime's documented table.
      {u"zol \"abc\" d e", {u"abc", u"d", u"e"}},
      {u"zol a\\\\b d\"e f\"g h", {u"a\\\\b", u"de fg", u"h"}},
      {u"zol a\\\\\\\"b c d", {u"a\\\"b", u"c", u"d"}},
      {u"zol a\\\\\\\\\"b c\" d e", {u"a\\\\b c", u"d", u"e"}},
      {u"zol a\"b\"\" c d", {u"ab\" c d"}},
      // Empty arguments, quotes in the middle, backslashes at the end, an unclosed quote.
      {u"zol \"\" x \"\"", {u"", u"x", u""}},
      {u"zol auth set \" zol_live_k \"", {u"auth", u"set", u" zol_live_k "}},
      {u"zol C:\\dir\\ \"D:\\dir\\\\\"", {u"C:\\dir\\", u"D:\\dir\\"}},
      {u"zol \"open ended", {u"open ended"}},
      {u"zol \\\"", {u"\""}},
      // Only blanks and tabs separate; in the program name a backslash escapes nothing.
      {u"zol a\nb", {u"a\nb"}},
      {u"\"zo\\\"l x", {u"x"}},
      {u"C:\\a\" b\"\\zol.exe x", {u"x"}},
  };
  for (const Case& c : cases) {
    // The conversion is dereferenced unchecked, which holds as long as no line in the table has an
    // unpaired surrogate; a row with one would need the lossy conversion here.
    SCOPED_TRACE(*zol::platform::utf8FromUTF16(c.line));
    // Comparing whole vectors checks the number of arguments too, so a lost or surplus empty
    // argument fails.
    EXPECT_EQ(zol::platform::splitWindowsCommandLine(c.line), c.args);
  }
}

}  // namespace
