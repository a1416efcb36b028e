/*
 * Runs the key-saving command on real temporary directories and judges it by what it leaves
 * behind: the file's exact bytes, its permission bits, the names in its directory, the returned
 * error and the captured output. The fixture makes a fresh root for a test and derives from it the
 * configuration path, which need not exist yet, and the lookup that leads the command there. Tests
 * then prepare a file or an obstacle, run the command and compare. Forked children are used where
 * a test needs its own process limits or real concurrency.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "commands/auth.hpp"
#include "config/config.hpp"
#include "config/file.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zol::testing::joinNative;

// The exact bytes expected when the key zol_live_abc is saved with no base URL configured:
// base_url first, two-space indent, a newline at the end.
const std::string kDefaultRecord =
    "{\n  \"base_url\": \"" + std::string(zol::defaultBaseURL) + "\",\n  \"api_key\": \"zol_live_abc\"\n}\n";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// against expected content. Binary mode keeps Windows from translating line ends.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifndef _WIN32
// The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those fails
// a comparison with 0600 too. If stat fails, the zeroed struct gives 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}
#endif

// Whether the file carries the read-only attribute (Windows), or lacks the owner's write bit.
bool isReadOnly(const std::string& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// A set makes the comparison independent of directory order. Comparing the whole set with
// config.json alone catches a temporary file left beside it.
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// An output whose every write fails.
class BrokenOutput final : public zol::Output {
 public:
  zol::Status write(std::string_view) override { return zol::Error{"write /dev/stdout: broken pipe"}; }
};

// A fresh per-user configuration directory and the configuration path inside it.
class AuthSet : public ::testing::Test {
 protected:
  // Only the root is created. dir and path are just names here, so a test can start with the
  // directory missing, or with something else in its place.
  void SetUp() override {
    root = zol::testing::makeTempDir("zol-auth");
    ASSERT_FALSE(root.empty());
    dir = joinNative(root, "zol");
    path = joinNative(dir, "config.json");
  }
  // The creation mask belongs to the whole process, so it must be put back for later tests. The
  // write bit is restored before deletion because Windows does not delete a read-only file.
  void TearDown() override {
#ifndef _WIN32
    umask(oldUmask);
#endif
    std::error_code ec;
    if (fs::exists(path, ec)) fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(root);
  }
  zol::EnvLookup env() const { return zol::testing::configEnv(root); }
  // The temporary stream is closed at the end of its statement, so the bytes are in the file
  // before the caller goes on.
  void writeConfig(const std::string& content) const {
    fs::create_directories(dir);
    std::ofstream(path, std::ios::binary) << content;
  }
  zol::Status authSet(const std::string& key) {
    const std::vector<std::string> args = {"set", key};
    return zol::runAuth(args, out, env());
  }

  std::string root;
  std::string dir;
  std::string path;
  zol::StringOutput out;
#ifndef _WIN32
  // Set while the fixture is constructed, before SetUp, so the expected modes do not depend on the
  // mask of the shell that started the tests. The call returns the former mask, which TearDown
  // needs.
  mode_t oldUmask = umask(022);
#endif
};

TEST_F(AuthSet, RefusesBadWordsAndKeysBeforeReading) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::string usage = "usage: zol auth set <api-key>";
  // "zol_live" has 8 bytes against the 9 of the prefix, so it stops at the size check. "x
  // zol_live_abc" shows that the prefix must come first after trimming, not just somewhere in the
  // key.
  const Case cases[] = {
      {{}, usage},
      {{"set"}, usage},
      {{"set", "zol_live_a", "zol_live_b"}, usage},
      {{"SET", "zol_live_abc"}, usage},
      {{"get", "zol_live_abc"}, usage},
      {{"set", ""}, "invalid API key"},
      {{"set", "zol_live"}, "invalid API key"},
      {{"set", "ZOL_LIVE_abc"}, "invalid API key"},
      {{"set", "x zol_live_abc"}, "invalid API key"},
      {{"set", "zol_test_abcdef"}, "invalid API key"},
  };
  // A damaged file and no way to find it: neither may be reported before the argument checks.
  writeConfig("{");
  const zol::EnvLookup noDirs = zol::envFromMap({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "");
    for (const zol::EnvLookup& e : {env(), noDirs}) {
      zol::Status got = zol::runAuth(c.args, out, e);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.want);
    }
  }
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(readBytes(path), "{");
}

TEST_F(AuthSet, StoresFreshRecordWithOwnerOnlyBits) {
#ifdef _WIN32
  const int masks[] = {0};  // Windows has no creation mask
#else
  // The bits must come out the same under both masks. 022 is the telling one: a file created with
  // 0666 would end as 0644 there, while 077 would hide the mistake by giving 0600.
  const mode_t masks[] = {022, 077};
#endif
  for (auto mask : masks) {
    SCOPED_TRACE(mask);
    fs::remove_all(dir);
#ifndef _WIN32
    umask(mask);
#endif
    // The configuration directory itself is missing too: every level is created.
    const std::vector<std::string> args = {"set", "zol_live_abc"};
    // A new output for each pass, since the fixture's would still hold the first pass's message.
    zol::StringOutput fresh;
    const std::string deep = joinNative(joinNative(root, "cfg"), "deep");
    zol::Status got = zol::runAuth(args, fresh, zol::testing::configEnv(deep));
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(fresh.text, "API key saved\n");
    const std::string file = joinNative(joinNative(deep, "zol"), "config.json");
    EXPECT_EQ(readBytes(file), kDefaultRecord);
    EXPECT_FALSE(isReadOnly(file));
#ifndef _WIN32
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(root + "/cfg/deep/zol"), 0700u);
    EXPECT_EQ(modeOf(root + "/cfg"), 0700u);
#endif
    EXPECT_EQ(entriesOf(joinNative(deep, "zol")), std::set<std::string>{"config.json"});
    // Removed so that the second mask also starts with no directories and creates them under its
    // own value.
    fs::remove_all(joinNative(root, "cfg"));
  }
}

TEST_F(AuthSet, RewritesExistingFileKeepingItsBaseURLOnly) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // The odd-case BASE_URL must be recognised and its trailing space kept, while the extra member,
  // with its nested api_key, must vanish from the rewritten file.
  writeConfig(R"({"BASE_URL": "http://h:1/p/ ", "extra": {"api_key": [1]}, "api_key": "zol_live_old"})");
  fs::permissions(
      path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // Both variables are set to show that saving takes neither: the file must keep its own base URL
  // and receive the key from the arguments.
  zol::EnvLookup withEnv =
      zol::testing::configEnv(root, {{"ZOL_API_KEY", "zol_live_env"}, {"ZOL_BASE_URL", "http://env"}});
  // U+3000 is a space outside ASCII, so trimming by ASCII white space alone would leave it on the
  // key.
  const std::vector<std::string> args = {"set", " \tzol_live_new\u3000\n"};
  zol::Status got = zol::runAuth(args, out, withEnv);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(readBytes(path), "{\n  \"base_url\": \"http://h:1/p/ \",\n  \"api_key\": \"zol_live_new\"\n}\n");
  EXPECT_FALSE(isReadOnly(path));
#ifndef _WIN32
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir), 0750u);  // an existing directory keeps its bits
#endif
}

TEST_F(AuthSet, KeysRoundTripThroughTheStoredEscapes) {
  struct Case {
    std::string key;
    std::string stored;  // the key as it appears in the file
    std::string loaded;  // what loading gives back
  };
  // The bare prefix passes because 9 bytes is not less than 9. The byte FF is not valid UTF-8 and
  // is stored as U+FFFD, so that key loads back changed. Its literal is split in two because the
  // hex escape would otherwise take in the following b.
  const Case cases[] = {
      {"zol_live_", "zol_live_", "zol_live_"},
      {"zol_live_<&>\"\\/", R"(zol_live_\u003c\u0026\u003e\"\\/)", "zol_live_<&>\"\\/"},
      {"zol_live_a\xFF"
       "b",
       R"(zol_live_a\ufffdb)", "zol_live_a\uFFFDb"},
      {"zol_live_\u2028\u00e9", "zol_live_\\u2028\u00e9", "zol_live_\u2028\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(authSet(c.key).ok());
    EXPECT_EQ(readBytes(path), "{\n  \"base_url\": \"" + std::string(zol::defaultBaseURL) +
                                   "\",\n  \"api_key\": \"" + c.stored + "\"\n}\n");
    zol::Expected<zol::Settings> loaded = zol::loadConfig(env());
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded->apiKey, c.loaded);
  }
}

TEST_F(AuthSet, DamagedConfigIsRefusedAndLeftAlone) {
  const std::string damaged = "{\"api_key\": \"zol_live_old\",";
  writeConfig(damaged);
  zol::Status got = authSet("zol_live_new");
  ASSERT_FALSE(got.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // system's or parser's own wording open.
  EXPECT_EQ(got.error().message.rfind("invalid config: ", 0), 0u) << got.error().message;
  EXPECT_EQ(got.error().message.find("zol_live_new"), std::string::npos);
  EXPECT_EQ(readBytes(path), damaged);
  EXPECT_EQ(entriesOf(dir), std::set<std::string>{"config.json"});
  EXPECT_EQ(out.text, "");
}

TEST_F(AuthSet, NonDirectoryInTheWayIsAMkdirError) {
  // A regular file takes the directory's name. Loading runs first, so an error that begins with
  // mkdir also shows that loading got past this obstacle and saving met it.
  std::ofstream(dir) << "not a directory";
  zol::Status got = authSet("zol_live_abc");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message.rfind("mkdir " + dir + ": ", 0), 0u) << got.error().message;
  EXPECT_EQ(readBytes(dir), "not a directory");
}

// A directory thousands of elements deep below a regular file, or (on Windows) below a drive
// that does not exist: one error naming the directory that could not be made, never a crash
// (the walk was once one call per element, and a stack of 2 MiB ran out at about 10,000).
TEST_F(AuthSet, AVeryDeepDirectoryEndsInOneError) {
  auto deep = [](std::string start, std::string_view element, int count) {
    for (int i = 0; i < count; ++i) start = joinNative(std::move(start), element);
    return start;
  };
  const std::string afile = joinNative(root, "afile");
  std::ofstream(zol::testing::fsPath(afile)) << "a file";
  // Each pair holds the deep path and the directory the error must name. Here that is the regular
  // file itself, the first element that cannot serve as a directory, and not the deepest one.
  std::vector<std::pair<std::string, std::string>> cases = {{deep(afile, "c", 12000), afile}};
#ifdef _WIN32
  cases.emplace_back(deep("Q:\\d", "d", 9000), "Q:\\d");
  // The form that lifts the system's limit on a path's length.
  for (std::size_t i = 0, n = cases.size(); i < n; ++i) {
    // The count n is taken before the loop because each pass appends to the vector being walked.
    // Both strings are built before the vector can move its elements.
    cases.emplace_back("\\\\?\\" + cases[i].first, "\\\\?\\" + cases[i].second);
  }
#endif
  for (const auto& [deepPath, named] : cases) {
    SCOPED_TRACE(named);
    zol::Status made = zol::makeDirectories(deepPath, 0700);
    ASSERT_FALSE(made.ok());
    // The path runs to more than 24,000 bytes, so a failure prints only the start of the message.
    EXPECT_EQ(made.error().message.rfind("mkdir " + named + ": ", 0), 0u)
        << made.error().message.substr(0, 300);
    EXPECT_EQ(made.error().message.find('\n'), std::string::npos);
  }
  EXPECT_EQ(readBytes(afile), "a file");
}

TEST_F(AuthSet, FailingConfirmationStillSucceeds) {
  const std::vector<std::string> args = {"set", "zol_live_abc"};
  BrokenOutput broken;
  // The key is already stored when the confirmation is written, so an error here would wrongly
  // tell the user that nothing was saved.
  EXPECT_TRUE(zol::runAuth(args, broken, env()).ok());
  EXPECT_EQ(readBytes(path), kDefaultRecord);
}

TEST_F(AuthSet, SymlinkedConfigStaysALink) {
  fs::create_directories(dir);
  fs::create_directories(joinNative(root, "real"));
  const std::string target = joinNative(joinNative(root, "real"), "target.json");
  std::ofstream(target) << R"({"base_url": "http://linked"})";
  // A relative link is resolved from the directory that holds it, so this leads from zol up to the
  // root and down into real.
  const fs::path link = fs::path("..") / "real" / "target.json";
  std::error_code ec;
  fs::create_symlink(link, path, ec);
  // Windows lets only some users make symbolic links, and Wine reads no link it did not make.
  if (ec || !fs::is_symlink(path)) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  ASSERT_TRUE(authSet("zol_live_abc").ok());
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(fs::read_symlink(path), link);
  // The linked base URL survives only if loading followed the link as well as saving.
  EXPECT_EQ(readBytes(target), "{\n  \"base_url\": \"http://linked\",\n  \"api_key\": \"zol_live_abc\"\n}\n");
#ifndef _WIN32
  EXPECT_EQ(modeOf(target), 0600u);
#endif
  EXPECT_EQ(entriesOf(dir), std::set<std::string>{"config.json"});
  EXPECT_EQ(entriesOf(joinNative(root, "real")), std::set<std::string>{"target.json"});
}

TEST_F(AuthSet, ReadOnlyFileRefusesTheWrite) {
#ifndef _WIN32
  if (geteuid() == 0) GTEST_SKIP() << "root may write to any file";
#endif
  // An empty object loads without error, so the refusal can come only from saving.
  writeConfig("{}");
  // On Windows this sets the read-only attribute, which refuses every writer.
  fs::permissions(path, fs::perms::owner_read);
  zol::Status got = authSet("zol_live_abc");
  ASSERT_FALSE(got.ok());
  // Renaming a new file over this one would need write permission on the directory alone and would
  // succeed on POSIX. The open error shows that the file's own read-only state is honoured.
  EXPECT_EQ(got.error().message.rfind("open " + path + ": ", 0), 0u) << got.error().message;
  EXPECT_TRUE(isReadOnly(path));
  EXPECT_EQ(readBytes(path), "{}");
  EXPECT_EQ(entriesOf(dir), std::set<std::string>{"config.json"});
}

#ifndef _WIN32
// Runs auth set in a child process under a file-size limit, so the write fails part-way.
TEST_F(AuthSet, WriteFailingPartWayKeepsTheOldFile) {
  const std::string old = "{\n  \"base_url\": \"http://old\",\n  \"api_key\": \"zol_live_old\"\n}\n";
  writeConfig(old);
  const std::string key = "zol_live_" + std::string(100000, 'k');
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The size limit and the ignored signal apply to a whole process, and an ordinary user cannot
  // raise a lowered hard limit again, so they are confined to a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    // By default this signal ends the process at the limit. When it is ignored, the write returns
    // an error that the command can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<std::string> args = {"set", key};
    zol::StringOutput childOut;
    zol::Status got = zol::runAuth(args, childOut, env());
    std::string message = got.ok() ? "success" : got.error().message;
    (void)!write(pipeFds[1], message.data(), message.size());
    // Leaves at once, so the child never returns into the test framework and runs TearDown on the
    // directory the parent still needs.
    _exit(0);
  }
  // The parent must close its own copy of the write end, or the read loop below would never see
  // the end of the pipe.
  close(pipeFds[1]);
  std::string message;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
    message.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_EQ(message.rfind("write " + path + ": ", 0), 0u) << message;
  // The message must not repeat the key, not even its beginning.
  EXPECT_EQ(message.find("zol_live_k"), std::string::npos);
  EXPECT_EQ(readBytes(path), old);
  EXPECT_EQ(entriesOf(dir), std::set<std::string>{"config.json"});
}

// Writers of keys of different lengths race each other while a reader watches the file: it must
// only ever see one whole record, and the last one left must be whole too.
TEST_F(AuthSet, ConcurrentRunsLeaveOneWholeKey) {
  constexpr int kWriters = 6;
  std::set<std::string> records;
  auto keyOf = [](int i) {
    // Each writer has its own letter and length, from 50,009 bytes for i = 0 to 85,009 for i = 5,
    // so a mixture or a cut record matches no entry in the set.
    return "zol_live_" + std::string(50000 + 7000 * static_cast<std::size_t>(i), static_cast<char>('a' + i));
  };
  for (int i = 0; i < kWriters; ++i) {
    records.insert("{\n  \"base_url\": \"" + std::string(zol::defaultBaseURL) + "\",\n  \"api_key\": \"" +
                   keyOf(i) + "\"\n}\n");
  }
  fs::create_directories(dir);
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::vector<std::string> args = {"set", keyOf(i)};
      zol::StringOutput childOut;
      bool ok = true;
      // After a failed round the short circuit skips the rest, and the exit status carries the
      // failure to the parent.
      for (int round = 0; round < 20; ++round) ok = ok && zol::runAuth(args, childOut, env()).ok();
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  int torn = 0;
  for (std::size_t running = children.size(); running > 0;) {
    // The file may be missing only before the first save. If it vanished between the check and the
    // read, it would read as empty and count as torn.
    if (fs::exists(path) && records.count(readBytes(path)) == 0) ++torn;
    for (pid_t& child : children) {
      int status = 0;
      // WNOHANG lets the parent go on reading while writers run. A reaped child is set to 0 and
      // skipped, because waitpid with 0 would wait for any child in the process group.
      if (child == 0 || waitpid(child, &status, WNOHANG) != child) continue;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      child = 0;
      --running;
    }
  }
  EXPECT_EQ(torn, 0) << "a reader saw a partly written file";
  EXPECT_EQ(records.count(readBytes(path)), 1u);
  EXPECT_EQ(entriesOf(dir), std::set<std::string>{"config.json"});
}
#endif

}  // namespace
