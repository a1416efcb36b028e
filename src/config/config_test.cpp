/*
 * Checks where the configuration file is looked for, what loading it gives or refuses, and how the
 * base URL and the settings are then settled. The tests of paths and settings pass their variables
 * in maps. The loading tests use a fixture whose temporary directory stands in for the per-user
 * configuration directory: a test puts a file, a directory, a link or nothing at the fixture's
 * path and then calls loadConfig with its env(). Failures are mostly judged by their message,
 * which names the step that failed and the file. Path rules and special file kinds that differ
 * between Windows and POSIX have their own branches.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/system_error.hpp"
#include "platform/windows_rules.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zol::testing::joinNative;

// A fresh directory that serves as the per-user configuration directory, removed afterwards.
class ConfigDir : public ::testing::Test {
 protected:
  // Only root is created. dir and path are just names at this point, so a test can start from a
  // missing folder or put something else in its place.
  void SetUp() override {
    root = zol::testing::makeTempDir("zol-config");
    ASSERT_FALSE(root.empty());
    dir = joinNative(root, "zol");
    path = joinNative(dir, "config.json");
  }
  void TearDown() override {
    // Gives the owner access to the directory again, since its content cannot be removed without
    // it. The add option leaves the other bits alone.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }
  zol::EnvLookup env() const { return zol::testing::configEnv(root); }
  void writeConfig(const std::string& content) const {
    // Does nothing when the folder is already there, so a loop may call writeConfig again and
    // again; each call replaces the previous content.
    fs::create_directories(dir);
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string root;
  std::string dir;
  std::string path;
};

#ifdef _WIN32
TEST(ConfigPath, IsInAppData) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::string want;  // a path, or the error message
    bool ok;
  };
  // Only AppData counts: XDG_CONFIG_HOME and HOME are ignored, and an empty AppData is the same as
  // none. The path is tidied as text: in C:/a//b/./c/../ the slashes are turned, the doubled one
  // and the "." go, and "c" is cancelled by "..", which leaves C:\a\b. A value made only of
  // slashes comes down to one.
  const Case cases[] = {
      {{{"AppData", R"(C:\Users\u\AppData\Roaming)"}, {"XDG_CONFIG_HOME", "C:\\x"}},
       R"(C:\Users\u\AppData\Roaming\zol\config.json)",
       true},
      {{{"AppData", "C:/a//b/./c/../"}}, R"(C:\a\b\zol\config.json)", true},
      {{{"AppData", "C:\\"}}, R"(C:\zol\config.json)", true},
      {{{"AppData", R"(\\)"}}, R"(\zol\config.json)", true},
      {{{"AppData", "//"}}, R"(\zol\config.json)", true},
      {{{"AppData", R"(/\)"}}, R"(\zol\config.json)", true},
      {{{"AppData", R"(\)"}}, R"(\zol\config.json)", true},
      {{{"AppData", ""}, {"HOME", "C:\\home"}}, "%AppData% is not defined", false},
      {{{"XDG_CONFIG_HOME", "C:\\x"}}, "%AppData% is not defined", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    zol::Expected<std::string> got = zol::configPath(zol::envFromMap(c.vars));
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(got.ok() ? *got : got.error().message, c.want);
  }
}
// The path the program makes is the rule's for every AppData: all texts of up to five
// characters from those that matter to a Windows path.
TEST(ConfigPath, IsTheRulesPathForEveryAppData) {
  constexpr std::string_view kAlphabet = "\\/a.:?C";
  std::vector<std::string> values = {""};
  // Each round adds every character to every text of the round before, which lies between begin
  // and end. Seven characters and lengths 0 to 5 give 1 + 7 + 49 + 343 + 2401 + 16807 = 19608
  // values.
  for (std::size_t begin = 0, length = 1; length <= 5; ++length) {
    // Fixed before the inner loop, which makes values grow. Indexes are used because push_back may
    // move the elements and leave iterators invalid.
    const std::size_t end = values.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (char c : kAlphabet) values.push_back(values[i] + c);
    }
    begin = end;
  }
  int differing = 0;
  for (const std::string& appData : values) {
    zol::Expected<std::string> program = zol::configPath(zol::envFromMap({{"AppData", appData}}));
    zol::Expected<std::string> rule = zol::platform::windowsConfigFile(appData, "zol", "config.json");
    // Both must succeed or both fail. The first value where they disagree ends the test, as there
    // would be no two paths to compare.
    ASSERT_EQ(program.ok(), rule.ok()) << appData;
    // Every difference is counted, but only the first ten are printed. The order of the conditions
    // matters: the counter goes up only after the paths were found to differ.
    if (program.ok() && *program != *rule && ++differing <= 10) {
      ADD_FAILURE() << appData << ": " << *program << " != " << *rule;
    }
  }
  EXPECT_EQ(differing, 0);
}
#else
TEST(ConfigPath, FollowsXdgThenHome) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::string want;  // a path, or the error message
    bool ok;
  };
  // XDG_CONFIG_HOME is used only when it is an absolute path. A relative or empty one is passed
  // over for .config under HOME, and without a usable HOME the result is the error. The path is
  // tidied as text, so /x//cfg/./sub/../ becomes /x/cfg, and "/" does not lead to a double slash.
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, "/x/cfg/zol/config.json", true},
      {{{"XDG_CONFIG_HOME", "rel/cfg"}, {"HOME", "/home/u"}}, "/home/u/.config/zol/config.json", true},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/zol/config.json", true},
      {{{"HOME", "/home/u"}}, "/home/u/.config/zol/config.json", true},
      {{{"XDG_CONFIG_HOME", "/x//cfg/./sub/../"}}, "/x/cfg/zol/config.json", true},
      {{{"XDG_CONFIG_HOME", "/"}}, "/zol/config.json", true},
      {{{"XDG_CONFIG_HOME", "rel"}}, "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
      {{{"HOME", ""}}, "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
      {{}, "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    zol::Expected<std::string> got = zol::configPath(zol::envFromMap(c.vars));
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(got.ok() ? *got : got.error().message, c.want);
  }
}
#endif

TEST_F(ConfigDir, MissingFileOrDirectoryGivesDefaults) {
  // An ASSERT inside the lambda leaves only the lambda, so the remaining situations are still
  // tried.
  auto expectDefaults = [](const zol::Expected<zol::Settings>& got) {
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->baseURL, zol::defaultBaseURL);
    EXPECT_EQ(got->apiKey, "");
  };
  // Neither the configuration directory nor zol/ exists.
  const std::string absent = joinNative(root, "absent");
  // Two levels are missing here, the configuration directory and its parent.
  expectDefaults(zol::loadConfig(zol::testing::configEnv(joinNative(absent, "deeper"))));
  // No zol/ directory.
  expectDefaults(zol::loadConfig(env()));
  // zol/ exists but config.json does not.
  fs::create_directories(dir);
  expectDefaults(zol::loadConfig(env()));
  // A regular file where the zol directory should be (ENOTDIR, or on Windows path not found):
  // still "does not exist".
  fs::remove(dir);
  // Works because the folder was still empty and could be removed: a file now has its name, so
  // config.json below it cannot exist.
  std::ofstream(dir) << "x";
  expectDefaults(zol::loadConfig(env()));
  // Nothing was created by loading.
  EXPECT_FALSE(fs::exists(absent));
}

TEST_F(ConfigDir, PathErrorIsReturnedUnchanged) {
  // No variable is set, so loading stops at configPath, and its message comes back without a file
  // name or prefix.
  zol::Expected<zol::Settings> got = zol::loadConfig(zol::envFromMap({}));
  ASSERT_FALSE(got.ok());
#ifdef _WIN32
  EXPECT_EQ(got.error().message, "%AppData% is not defined");
#else
  EXPECT_EQ(got.error().message, "neither $XDG_CONFIG_HOME nor $HOME are defined");
#endif
}

TEST_F(ConfigDir, UnreadableFileIsAFileSystemError) {
  fs::create_directories(path);  // a directory named config.json opens but cannot be read
  zol::Expected<zol::Settings> got = zol::loadConfig(env());
  ASSERT_FALSE(got.ok());
  // rfind with position 0 can match only at the start, so this tests for a prefix. The system's
  // own text after it is left open.
  EXPECT_EQ(got.error().message.rfind("read " + path + ": ", 0), 0u) << got.error().message;

#ifdef _WIN32
  GTEST_SKIP() << "Windows has no mode that keeps a file from being read";
#else
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  // Removes the directory of that name, since a file cannot be created in its place otherwise.
  fs::remove(path);
  writeConfig("{}");
  // Without any permission the failure comes from opening, not reading, hence the other prefix
  // below.
  chmod(path.c_str(), 0);
  got = zol::loadConfig(env());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message.rfind("open " + path + ": ", 0), 0u) << got.error().message;
#endif
}

TEST_F(ConfigDir, DecodesContent) {
  struct Case {
    std::string content;
    std::string baseURL;
    std::string apiKey;
  };
  const std::string dflt(zol::defaultBaseURL);
  // Member names match in any case, and unknown members are skipped with all they contain. A null
  // leaves the value as it was, so "a" followed by null stays "a". Loading neither trims nor
  // strips: spaces and the trailing slash are kept, and only a base URL that is entirely empty
  // gives way to the default, not one made of spaces.
  const Case cases[] = {
      {"{}", dflt, ""},
      {"null", dflt, ""},
      {R"({"base_url": "http://h/x/", "api_key": " k "})", "http://h/x/", " k "},
      {R"({"BASE_URL": "http://a", "Api_Key": "k2", "other": {"base_url": "no"}})", "http://a", "k2"},
      {R"({"base_url": ""})", dflt, ""},
      {R"({"base_url": null, "api_key": "a", "api_key": null})", dflt, "a"},
      {R"({"base_url": "   "})", "   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    writeConfig(c.content);
    zol::Expected<zol::Settings> got = zol::loadConfig(env());
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->baseURL, c.baseURL);
    EXPECT_EQ(got->apiKey, c.apiKey);
  }
}

TEST_F(ConfigDir, UndecodableContentIsInvalidConfig) {
  // An empty file is an error although a missing one gives the defaults. A byte order mark, text
  // after the object and a value of the wrong type are refused too.
  for (std::string content : {"", " \n", "\xEF\xBB\xBF{}", "{} x", R"({"api_key": 1})", "[]", "{"}) {
    SCOPED_TRACE(content);
    writeConfig(content);
    zol::Expected<zol::Settings> got = zol::loadConfig(env());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message.rfind("invalid config: ", 0), 0u) << got.error().message;
    // The prefix alone is not enough: some reason must follow it.
    EXPECT_GT(got.error().message.size(), std::string("invalid config: ").size());
  }
  // The message names the file and where in it the fault lies.
  writeConfig("{\n  \"base_url\": \"https://b.example\",\n}\n");
  zol::Expected<zol::Settings> got = zol::loadConfig(env());
  ASSERT_FALSE(got.ok());
  // The comma at the end of the second line calls for another member, so the "}" that opens the
  // third line is the fault. Lines and columns count from 1.
  EXPECT_EQ(got.error().message, "invalid config: " + path +
                                     ": line 3, column 1: invalid character '}' looking for "
                                     "beginning of object key string");
}

TEST_F(ConfigDir, ReadsRegularFilesUpTo1MiB) {
  // Padded to exactly 1 MiB: read whole.
  const std::string head = R"({"api_key": "late", "pad": ")";
  // The 2 stands for the closing quote and brace, so head, padding and end add up to exactly
  // 1048576 bytes. If the last byte were lost, the text would no longer decode.
  writeConfig(head + std::string((1 << 20) - head.size() - 2, 'p') + "\"}");
  ASSERT_EQ(fs::file_size(path), 1u << 20);
  zol::Expected<zol::Settings> got = zol::loadConfig(env());
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->apiKey, "late");

  // A symbolic link to a regular file is read like the file.
  const std::string real = joinNative(root, "real.json");
  fs::rename(path, real);
  std::error_code ec;
  fs::create_symlink(real, path, ec);
  // Some systems or accounts cannot create symbolic links. The first half of the test has already
  // run by then.
  if (ec || !fs::is_symlink(path)) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  got = zol::loadConfig(env());
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->apiKey, "late");
}

TEST_F(ConfigDir, RefusesWhatIsNoRegularFileOfAtMost1MiB) {
  fs::create_directories(dir);
  struct Case {
    std::string name;
    std::function<void()> make;  // puts something at path
    std::string reason;
  };
  // The first case is 1048577 bytes, one more than the size accepted in the test above. The
  // lambdas only describe what to put at path; the loop calls them after it has cleared that
  // place.
  std::vector<Case> cases = {
      {"one byte over", [&] { writeConfig(std::string((1 << 20) + 1, ' ')); }, "file too large (over 1 MiB)"},
      {"a directory", [&] { fs::create_directory(path); },
       zol::platform::describe(zol::platform::systemError(zol::platform::Fault::isDirectory))},
  };
#ifndef _WIN32
  EXPECT_EQ(cases.back().reason, "is a directory");
  const std::string fifo = root + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so the refusal
  // must come without such a wait.
  cases.push_back({"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"});
  // The link is followed, and what it points to decides.
  cases.push_back({"a link to a FIFO", [&] { fs::create_symlink(fifo, path); }, "not a regular file"});
  cases.push_back(
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", path); }, "not a regular file"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes room for the next case, which could not be created over the last one. On a symbolic
    // link it removes the link and not its target.
    fs::remove_all(path);
    c.make();
    zol::Expected<zol::Settings> got = zol::loadConfig(env());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "read " + path + ": " + c.reason);
  }
}

#ifndef _WIN32
TEST_F(ConfigDir, StopsReadingAFileLargerThanItsSizeSays) {
  // Files under /proc say they are empty; this one holds megabytes.
  std::ifstream probe("/proc/kallsyms", std::ios::binary);
  std::string start(2 << 20, '\0');
  // The read succeeds only if all 2 MiB were delivered, so past this point the content is known to
  // be well over the limit.
  if (!probe.read(start.data(), static_cast<std::streamsize>(start.size()))) {
    GTEST_SKIP() << "no readable /proc/kallsyms of over 2 MiB here";
  }
  fs::create_directories(root + "/zol");
  fs::create_symlink("/proc/kallsyms", path);
  // A size check before reading would let this file through, so the limit has to hold while the
  // bytes come in.
  zol::Expected<zol::Settings> got = zol::loadConfig(env());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "read " + path + ": file too large (over 1 MiB)");
}
#endif

TEST(NormalizeBaseURL, TrimsDefaultsAndStripsTrailingSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h.example", "https://h.example"},
      {"  https://h.example/v1///  ", "https://h.example/v1"},
      {"", std::string(zol::defaultBaseURL)},
      {" \t\n", std::string(zol::defaultBaseURL)},
      {"\u00a0\u3000", std::string(zol::defaultBaseURL)},
      {"///", ""},
      {"http://a//b/", "http://a//b"},
      {"http://a /", "http://a "},
      {"not a url", "not a url"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(zol::normalizeBaseURL(in), want);
  }
}

TEST(EffectiveSettings, EnvironmentWinsPerSettingWhenNotBlank) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::string apiKey;
    std::string baseURL;
  };
  // Settings takes the base URL first, while the cases below list the key first. The spaces around
  // the key show that the file's value is passed on untrimmed.
  const zol::Settings file{"http://file/", " filekey "};
  const Case cases[] = {
      {{}, " filekey ", "http://file/"},
      {{{"ZOL_API_KEY", " envkey\n"}, {"ZOL_BASE_URL", "\thttp://env/ "}}, "envkey", "http://env/"},
      {{{"ZOL_API_KEY", "   "}, {"ZOL_BASE_URL", ""}}, " filekey ", "http://file/"},
      {{{"ZOL_API_KEY", "\u2028"}}, " filekey ", "http://file/"},
      {{{"ZOL_BASE_URL", "http://env"}}, " filekey ", "http://env"},
      {{{"ZOL_API_KEY", "k"}}, "k", "http://file/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apiKey + " " + c.baseURL);
    zol::Settings got = zol::effectiveSettings(file, zol::envFromMap(c.vars));
    EXPECT_EQ(got.apiKey, c.apiKey);
    EXPECT_EQ(got.baseURL, c.baseURL);
  }
}

}  // namespace
