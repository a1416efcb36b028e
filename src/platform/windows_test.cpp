// The Windows side of the platform seam, on real files, pipes, sockets and a console. Built only
// for Windows; the POSIX side's cases are in the other platform_*_test.cpp files.
#ifdef _WIN32
// Winsock's headers come before <windows.h>, which would bring the old ones otherwise.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "commands/auth.hpp"
#include "config/config.hpp"
#include "config/file.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "platform/streams.hpp"
#include "platform/system_error.hpp"
#include "testing/temp_dir.hpp"

namespace zol::platform {
namespace {

namespace fs = std::filesystem;
using zol::testing::fsPath;

std::string readBytes(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(fsPath(path).wstring().c_str()); }

bool readOnly(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

NativeHandle nativeOf(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

// FormatMessageW's own text for code, untouched.
std::string systemText(DWORD code) {
  wchar_t buffer[512] = {};
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   0, buffer, 512, nullptr);
  std::string text;
  for (DWORD i = 0; i < n; ++i) text.push_back(buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?');
  return text;
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name outside ASCII: every path goes through the wide calls.
    dir = zol::testing::makeTempDir("zol-w\xc3\xa9");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(fsPath(dir))) {
      std::error_code ec;
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
    fs::remove_all(fsPath(dir));
  }
  std::string at(std::string_view name) const { return zol::testing::joinNative(dir, name); }

  std::string dir;
};

TEST_F(WindowsFiles, ExclusiveCreateSetsReadOnlyOnlyWithoutTheOwnersWriteBit) {
  const std::string writable = at("caf\xc3\xa9.json");
  SystemResult<File> created = createExclusive(writable, 0600);
  ASSERT_TRUE(created.ok()) << describe(created.error());
  EXPECT_FALSE(readOnly(writable));
  ASSERT_TRUE(created->writeAll("one\ntwo\n").ok());
  ASSERT_TRUE(created->sync().ok());
  ASSERT_TRUE(created->close().ok());
  EXPECT_EQ(readBytes(writable), "one\ntwo\n");  // no CR added
  EXPECT_TRUE(checkWritable(writable).ok());

  // Anything at the name refuses the creation: a file, a directory.
  SystemResult<File> again = createExclusive(writable, 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(meansExists(again.error())) << describe(again.error());
  fs::create_directory(fsPath(at("sub")));
  again = createExclusive(at("sub"), 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(meansExists(again.error())) << describe(again.error());

  // Without 0200 the new file is read-only, and the handle that made it still writes.
  const std::string locked = at("locked.json");
  created = createExclusive(locked, 0400);
  ASSERT_TRUE(created.ok()) << describe(created.error());
  EXPECT_TRUE(created->writeAll("kept").ok());
  ASSERT_TRUE(created->close().ok());
  EXPECT_TRUE(readOnly(locked));
  EXPECT_EQ(readBytes(locked), "kept");
  SystemStatus writable2 = checkWritable(locked);
  ASSERT_FALSE(writable2.ok());
  EXPECT_EQ(writable2.error().code, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));

  // Removing does not stop at the attribute, as unlink(2) does not stop at a mode.
  EXPECT_TRUE(removeFile(locked).ok());
  EXPECT_FALSE(fs::exists(fsPath(locked)));
}

TEST_F(WindowsFiles, PermissionsTouchOnlyTheReadOnlyAttribute) {
  const std::string path = at("config.json");
  std::ofstream(fsPath(path)) << "{}";
  ASSERT_TRUE(::SetFileAttributesW(fsPath(path).wstring().c_str(), FILE_ATTRIBUTE_HIDDEN));
  HANDLE h = ::CreateFileW(fsPath(path).wstring().c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  File owner(nativeOf(h));
  ASSERT_TRUE(owner.setPermissions(0400).ok());
  EXPECT_EQ(attributesOf(path) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
  ASSERT_TRUE(owner.setPermissions(0600).ok());
  EXPECT_EQ(attributesOf(path) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_HIDDEN});
  ASSERT_TRUE(owner.setPermissions(0200).ok());  // the owner's write bit alone: still writable
  EXPECT_FALSE(readOnly(path));
  EXPECT_TRUE(owner.close().ok());
}

// The access list of the file at path, in the system's text form.
std::wstring accessListOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(fsPath(path).wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(none)";
  }
  wchar_t* text = nullptr;
  std::wstring out = L"(unreadable)";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return out;
}

// Gives the file at path the access list written in the system's text form, not inherited.
bool setAccessList(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = fsPath(path).wstring();
  const DWORD rc = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  return rc == ERROR_SUCCESS;
}

// The file in the target's place keeps the target's attributes, read-only aside (that is the
// new file's), and its access list.
TEST_F(WindowsFiles, RenameKeepsTheTargetsAttributesButReadOnly) {
  const std::string from = at("new");
  const std::string to = at("config.json");
  std::ofstream(fsPath(from)) << "new";
  std::ofstream(fsPath(to)) << "old";
  ASSERT_TRUE(
      ::SetFileAttributesW(fsPath(to).wstring().c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(renameOver(from, to).ok());
  EXPECT_EQ(readBytes(to), "new");
  EXPECT_FALSE(fs::exists(fsPath(from)));
  EXPECT_EQ(attributesOf(to) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  // Through auth set, too; the directory holds nothing else afterwards.
  const EnvLookup env = zol::testing::configEnv(dir);
  fs::create_directory(fsPath(at("zol")));
  const std::string path = at("zol\\config.json");
  std::ofstream(fsPath(path)) << "{}";
  ASSERT_TRUE(
      ::SetFileAttributesW(fsPath(path).wstring().c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // An access list of its own, not inherited: everyone may do anything, the users may read. Wine
  // keeps no access list of a file's own (it makes one from the Unix mode), so there only the
  // attributes can be seen to stay.
  const bool ownAccessList =
      setAccessList(path, L"D:P(A;;FA;;;WD)(A;;FR;;;BU)") && accessListOf(path).rfind(L"D:P", 0) == 0;
  const std::wstring accessList = accessListOf(path);
  StringOutput out;
  const std::vector<std::string> args = {"set", "zol_live_abc"};
  Status saved = runAuth(args, out, env);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_NE(readBytes(path).find("zol_live_abc"), std::string::npos);
  EXPECT_EQ(attributesOf(path) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  if (ownAccessList) {
    EXPECT_EQ(accessListOf(path), accessList);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(fsPath(at("zol"))), fs::directory_iterator()), 1);
}

TEST_F(WindowsFiles, RenameReplacesTheTarget) {
  const std::string from = at("new");
  const std::string to = at("config.json");
  std::ofstream(fsPath(from)) << "new";
  std::ofstream(fsPath(to)) << "old";
  ASSERT_TRUE(renameOver(from, to).ok());
  EXPECT_EQ(readBytes(to), "new");
  EXPECT_FALSE(fs::exists(fsPath(from)));

  SystemStatus missing = renameOver(at("absent"), to);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(meansMissing(missing.error()));
}

TEST_F(WindowsFiles, InfoTellsFilesDirectoriesAndEverythingElseApart) {
  std::ofstream(fsPath(at("five"))) << "12345";
  SystemResult<FileInfo> info = fileInfo(at("five"));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->type, FileType::regular);
  EXPECT_EQ(info->size, 5u);
  info = fileInfo(dir);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->type, FileType::directory);

  // Missing: the file (2), or a directory on the way (3); a file on the way counts too.
  for (const std::string& path :
       {at("absent"), at("absent\\x"), at("five\\x"), std::string("Q:\\no\\such\\drive")}) {
    SCOPED_TRACE(path);
    info = fileInfo(path);
    ASSERT_FALSE(info.ok());
    EXPECT_TRUE(meansMissing(info.error())) << info.error().code << " " << describe(info.error());
    SystemResult<File> opened = openForReading(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(meansMissing(opened.error())) << opened.error().code;
  }

  // The null device and a pipe are neither: they could never end, or never start.
  info = fileInfo("NUL");
  ASSERT_TRUE(info.ok()) << describe(info.error());
  EXPECT_EQ(info->type, FileType::other);
}

// A named pipe at the configuration's place must be refused at once, not read from.
TEST_F(WindowsFiles, AConfigurationThatIsAPipeIsRefusedWithoutWaiting) {
  const std::string appData = "\\\\.\\pipe\\zol-test-" + std::to_string(::GetCurrentProcessId());
  const std::string pipeName = appData + "\\zol\\config.json";
  HANDLE server =
      ::CreateNamedPipeW(fsPath(pipeName).wstring().c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  Expected<Settings> loaded = loadConfig(zol::testing::configEnv(appData));
  ::CloseHandle(server);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message, "read " + pipeName + ": not a regular file");
}

TEST_F(WindowsFiles, DirectoriesAreCreatedOneLevelAtATime) {
  EXPECT_TRUE(makeDirectory(at("one"), 0700).ok());
  SystemStatus again = makeDirectory(at("one"), 0700);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(meansExists(again.error()));
  SystemStatus deep = makeDirectory(at("two\\three"), 0700);
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(meansMissing(deep.error()));
  EXPECT_EQ(
      fsError("mkdir", at("two\\three"), deep.error()).message.rfind("mkdir " + at("two\\three") + ": ", 0),
      0u);
}

TEST_F(WindowsFiles, SymbolicLinksAreReadAsWrittenWhereTheSystemAllows) {
  std::ofstream(fsPath(at("target.json"))) << "{}";
  EXPECT_EQ(readSymbolicLink(at("target.json")).value(), std::nullopt);
  EXPECT_EQ(readSymbolicLink(at("absent")).value(), std::nullopt);
  // Windows lets only some users make symbolic links; Wine 8 answers success and makes none.
  if (!::CreateSymbolicLinkW(fsPath(at("link.json")).wstring().c_str(), L"target.json",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      attributesOf(at("link.json")) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links here";
  }
  SystemResult<std::optional<std::string>> link = readSymbolicLink(at("link.json"));
  ASSERT_TRUE(link.ok()) << describe(link.error());
  EXPECT_EQ(link.value(), std::optional<std::string>("target.json"));
}

// Readers (zol's own loading) and writers (auth set) at the same time: Windows refuses to
// replace a file while anyone holds it open, so a writer must wait out the short holds of the
// others, and every reader must see one whole record.
TEST_F(WindowsFiles, ConcurrentSavesAndLoadsAllSucceed) {
  const EnvLookup env = zol::testing::configEnv(dir);
  std::atomic<bool> done{false};
  std::atomic<int> failedLoads{0};
  std::string lastLoadError;
  std::thread reader([&] {
    while (!done) {
      Expected<Settings> loaded = loadConfig(env);
      if (!loaded.ok()) {
        lastLoadError = loaded.error().message;
        ++failedLoads;
      }
      // Another run of zol holds the file for one load, not without a pause.
      ::Sleep(5);
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failedSaves{0};
  std::string lastSaveError;
  for (int i = 0; i < 2; ++i) {
    writers.emplace_back([&, i] {
      const std::vector<std::string> args = {
          "set", "zol_live_" + std::string(1000 + 100 * static_cast<std::size_t>(i), 'k')};
      for (int round = 0; round < 15; ++round) {
        StringOutput out;
        if (Status saved = runAuth(args, out, env); !saved.ok()) {
          lastSaveError = saved.error().message;
          ++failedSaves;
        }
      }
    });
  }
  for (std::thread& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failedSaves, 0) << lastSaveError;
  EXPECT_EQ(failedLoads, 0) << lastLoadError;
  EXPECT_EQ(std::distance(fs::directory_iterator(fsPath(at("zol"))), fs::directory_iterator()), 1);
}

// Another program that holds config.json open for a moment (a virus scanner, an indexer,
// another zol loading it), however it shares the file: auth set waits it out. One that holds on
// for longer than the wait fails the save in the system's words for a file in use, and the file
// stays as it was.
TEST_F(WindowsFiles, AuthSetWaitsOutAShortHoldHoweverTheHolderShares) {
  const EnvLookup env = zol::testing::configEnv(dir);
  fs::create_directory(fsPath(at("zol")));
  const std::string path = at("zol\\config.json");
  const std::wstring name = fsPath(path).wstring();
  auto hold = [&](DWORD share) {
    return ::CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  };
  const DWORD shares[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
  for (DWORD share : shares) {
    SCOPED_TRACE(share);
    std::ofstream(fsPath(path), std::ios::binary) << "{}";
    const HANDLE holder = hold(share);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread release([holder] {
      ::Sleep(600);
      ::CloseHandle(holder);
    });
    StringOutput out;
    const std::vector<std::string> args = {"set", "zol_live_abc"};
    const Status saved = runAuth(args, out, env);
    release.join();
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_NE(readBytes(path).find("zol_live_abc"), std::string::npos);
  }
  const std::string inUse = describe(SystemError{ERROR_SHARING_VIOLATION});
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(share);
    std::ofstream(fsPath(path), std::ios::binary) << "{}";
    const HANDLE holder = hold(share);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    StringOutput out;
    const std::vector<std::string> args = {"set", "zol_live_abc"};
    const Status saved = runAuth(args, out, env);
    ::CloseHandle(holder);
    ASSERT_FALSE(saved.ok());
    const std::string& message = saved.error().message;
    EXPECT_TRUE(message == "open " + path + ": " + inUse || message == "write " + path + ": " + inUse)
        << message;
    EXPECT_EQ(readBytes(path), "{}");
    EXPECT_EQ(std::distance(fs::directory_iterator(fsPath(at("zol"))), fs::directory_iterator()), 1);
  }
}

TEST(WindowsErrors, DescriptionsAreTheSystemsOwnOnOneLine) {
  for (DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_PATH_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED},
                     DWORD{ERROR_SHARING_VIOLATION}, DWORD{ERROR_DIRECTORY}, DWORD{ERROR_INVALID_NAME}}) {
    SCOPED_TRACE(code);
    const std::string own = systemText(code);
    ASSERT_FALSE(own.empty());
    const std::string text = describe(SystemError{code});
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), '.');
    EXPECT_FALSE(text.front() >= 'A' && text.front() <= 'Z');
    // The system's words themselves, only the first letter lowered and the end cut.
    EXPECT_EQ(text.substr(1), own.substr(1, text.size() - 1));
  }
  EXPECT_EQ(describe(SystemError{0x2000ABCD}), "unknown error 536914893");
  EXPECT_EQ(fsError("open", "C:\\u\\zol\\config.json", SystemError{ERROR_ACCESS_DENIED}).message,
            "open C:\\u\\zol\\config.json: " + describe(SystemError{ERROR_ACCESS_DENIED}));
  // The causes zol finds itself read in the system's words, also where the system has none.
  EXPECT_EQ(
      describe(systemError(Fault::isDirectory)).rfind("an operation is not supported on a directory", 0), 0u);
  for (Fault fault : {Fault::notFound, Fault::notDirectory, Fault::nameTooLong, Fault::tooManyLinks}) {
    EXPECT_EQ(describe(systemError(fault)).rfind("unknown error", 0), std::string::npos)
        << static_cast<int>(fault);
  }
  EXPECT_TRUE(meansMissing(systemError(Fault::notFound)));
}

TEST(WindowsPaths, DrivesSharesAndBothSeparators) {
  struct Case {
    std::string path;
    std::string parent;
    std::string base;
    bool absolute;
  };
  const Case cases[] = {
      {R"(C:\a\b\config.json)", R"(C:\a\b)", "config.json", true},
      {R"(C:\a\b\)", R"(C:\a)", "b", true},
      {"C:/a/b", "C:/a", "b", true},
      {R"(C:\a)", R"(C:\)", "a", true},
      {R"(C:\)", R"(C:\)", "", true},
      {"C:", "C:", "", false},
      {"C:rel", "C:", "rel", false},
      {R"(\\srv\share\u\zol)", R"(\\srv\share\u)", "zol", true},
      {R"(\\srv\share\u)", R"(\\srv\share\)", "u", true},
      {R"(\\srv\share)", R"(\\srv\share)", "", true},
      {R"(\\?\C:\x)", R"(\\?\C:\)", "x", true},
      {R"(\a)", R"(\)", "a", true},
      {R"(rel\dir)", "rel", "dir", false},
      {"rel", ".", "rel", false},
      {".", ".", ".", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parentDirectory(c.path), c.parent);
    EXPECT_EQ(baseName(c.path), c.base);
    EXPECT_EQ(isAbsolutePath(c.path), c.absolute);
  }
  EXPECT_EQ(joinPath(R"(C:\a)", "b"), R"(C:\a\b)");
  EXPECT_EQ(joinPath(R"(C:\)", "b"), R"(C:\b)");
  EXPECT_EQ(joinPath("C:", "b"), R"(C:\b)");
  EXPECT_EQ(cleanPath("C:/a//b/../c/./d"), R"(C:\a\c\d)");
  EXPECT_EQ(userConfigDir(envFromMap({{"AppData", "X:\\y"}})).value(), "X:\\y");
  EXPECT_EQ(userConfigDir(envFromMap({})).error().message, "%AppData% is not defined");
}

// Sets a variable for the length of a test.
class ScopedVariable {
 public:
  ScopedVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
    EXPECT_TRUE(::SetEnvironmentVariableW(name_.c_str(), value.c_str()));
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
};

TEST(WindowsProcess, EnvironmentNamesMatchWithoutRegardToCaseAndValuesAreUTF8) {
  ScopedVariable set(L"Zol_Test_Variable", L"caf\u00e9 \U0001D11E");
  ProcessEnvironment env = processEnvironment();
  for (const char* name : {"ZOL_TEST_VARIABLE", "zol_test_variable", "Zol_Test_Variable"}) {
    EXPECT_EQ(env.lookup(name), std::optional<std::string>("caf\xc3\xa9 \xf0\x9d\x84\x9e")) << name;
    EXPECT_TRUE(env.check(name).ok()) << name;
  }
  EXPECT_EQ(env.lookup("ZOL_TEST_VARIABLE_NOT_SET"), std::nullopt);
}

// A value with a surrogate without its partner is refused by name when asked for, and only
// then: every other variable reads as before.
TEST(WindowsProcess, AnUnpairedSurrogateInTheEnvironmentIsRefusedByNameWhenRead) {
  const wchar_t value[] = {L'z', L'o', L'l', 0xD800, L'x', 0};
  ScopedVariable broken(L"Zol_Api_Key_Broken", value);
  ScopedVariable fine(L"ZOL_TEST_FINE", L"fine");
  ProcessEnvironment env = processEnvironment();
  EXPECT_EQ(env.lookup("ZOL_TEST_FINE"), std::optional<std::string>("fine"));
  EXPECT_TRUE(env.check("ZOL_TEST_FINE").ok());
  EXPECT_TRUE(env.check("ZOL_API_KEY").ok());
  EXPECT_EQ(env.lookup("ZOL_API_KEY_BROKEN"), std::nullopt);
  Status refused = env.check("ZOL_API_KEY_BROKEN");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "environment variable Zol_Api_Key_Broken is not valid Unicode (unpaired UTF-16 surrogate)");
}

// text's bytes in hex and a line feed.
std::string hexLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += "0123456789abcdef"[byte >> 4];
    out += "0123456789abcdef"[byte & 15];
  }
  return out + "\n";
}

// In a process that ArgumentsComeFromTheWideCommandLine starts, nothing but this runs: it writes
// what commandArguments makes of the process's command line to the standard output (each
// argument in hex on a line of its own, or the error) and ends the process.
[[maybe_unused]] const bool kArgumentsChild = [] {
  if (::GetEnvironmentVariableW(L"ZOL_UNIT_ARGUMENTS_CHILD", nullptr, 0) == 0) return false;
  std::string report;
  Expected<std::vector<std::string>> args = commandArguments(0, nullptr);
  if (!args) {
    report = "error: " + args.error().message + "\n";
  } else {
    for (const std::string& arg : *args) report += hexLine(arg);
  }
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()), &written,
              nullptr);
  ::ExitProcess(0);
}();

// Starts this test program again with commandLine after its own quoted name; returns what the
// child above reported.
std::string childReport(const std::wstring& commandLine) {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_GT(length, 0u);
  std::wstring line = L"\"" + std::wstring(self, length) + L"\" " + commandLine;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  EXPECT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION child{};
  ::SetEnvironmentVariableW(L"ZOL_UNIT_ARGUMENTS_CHILD", L"1");
  const BOOL started =
      ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
  ::SetEnvironmentVariableW(L"ZOL_UNIT_ARGUMENTS_CHILD", nullptr);
  ::CloseHandle(writeEnd);
  EXPECT_TRUE(started);
  std::string report;
  char buf[4096];
  DWORD got = 0;
  while (started && ::ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) report.append(buf, got);
  ::CloseHandle(readEnd);
  if (started) {
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(child.hThread);
  }
  return report;
}

// The arguments come from the process's UTF-16 command line, not from the C runtime's argv in
// the ANSI code page.
TEST(WindowsProcess, ArgumentsComeFromTheWideCommandLine) {
  EXPECT_EQ(childReport(L"get caf\u00e9 \"a b\" \"\" x\\\"y \U0001D11E"),
            hexLine("get") + hexLine("caf\xc3\xa9") + hexLine("a b") + hexLine("") + hexLine("x\"y") +
                hexLine("\xf0\x9d\x84\x9e"));
  const std::wstring unpaired = {L'g', L'e', L't', L' ', L'a', wchar_t(0xD800), L'b'};
  EXPECT_EQ(childReport(unpaired), "error: argument 2 is not valid Unicode (unpaired UTF-16 surrogate)\n");
}

// The pipe's two ends, closed when the test is over.
struct Pipe {
  Pipe() { EXPECT_TRUE(::CreatePipe(&read, &write, nullptr, 1 << 16)); }
  ~Pipe() {
    if (read != nullptr) ::CloseHandle(read);
    if (write != nullptr) ::CloseHandle(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeWrite() {
    ::CloseHandle(write);
    write = nullptr;
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

TEST(WindowsStreams, APipeGetsTheBytesUnchanged) {
  Pipe pipe;
  HandleOutput out(nativeOf(pipe.write), "/dev/stdout");
  // A pipe is no console: the UTF-8 goes out as it is, a character cut in two included, and
  // line feeds get no CR.
  const std::string text = "{\n  \"t\": \"caf\xc3\xa9 \xe2\x9c\x93\"\n}\n";
  ASSERT_TRUE(out.write(text.substr(0, 18)).ok());
  ASSERT_TRUE(out.write(text.substr(18)).ok());
  pipe.closeWrite();

  HandleInput in(nativeOf(pipe.read), "/dev/stdin");
  std::string got;
  char buf[7];
  for (;;) {
    Expected<std::size_t> n = in.read(buf, sizeof buf);
    ASSERT_TRUE(n.ok()) << n.error().message;
    if (*n == 0) break;  // the writer's end closed
    got.append(buf, *n);
  }
  EXPECT_EQ(got, text);
}

TEST(WindowsStreams, StandardInputIsNeverReadPastWhatIsAskedFor) {
  Pipe pipe;
  const std::string text(30000, 's');
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(pipe.write, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  HandleInput in(nativeOf(pipe.read), "/dev/stdin");
  std::vector<char> buf(20001);
  std::size_t have = 0;
  while (have < buf.size()) {
    Expected<std::size_t> n = in.read(buf.data() + have, buf.size() - have);
    ASSERT_TRUE(n.ok());
    ASSERT_GT(*n, 0u);
    have += *n;
  }
  DWORD left = 0;
  ASSERT_TRUE(::PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &left, nullptr));
  EXPECT_EQ(left, 30000u - 20001u);
}

TEST(WindowsStreams, AClosedOrInvalidHandleFailsTheWriteWithItsName) {
  for (HANDLE h : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    HandleOutput out(nativeOf(h), "/dev/stderr");
    Status failed = out.write("x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "write /dev/stderr: " + describe(SystemError{ERROR_INVALID_HANDLE}));
    HandleInput in(nativeOf(h), "/dev/stdin");
    char c;
    Expected<std::size_t> n = in.read(&c, 1);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message.rfind("read /dev/stdin: ", 0), 0u);
  }
  // A reader that went away fails the write, and nothing ends the process.
  Pipe pipe;
  ::CloseHandle(pipe.read);
  pipe.read = nullptr;
  HandleOutput out(nativeOf(pipe.write), "/dev/stdout");
  Status failed = out.write("lost");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("write /dev/stdout: ", 0), 0u);
}

// A console shows characters: the UTF-8 must arrive there as UTF-16, also when a write cuts a
// character in two.
TEST(WindowsStreams, AConsoleGetsUTF16) {
  auto openConsole = [] {
    return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  };
  HANDLE console = openConsole();
  if (console == INVALID_HANDLE_VALUE && ::AllocConsole()) console = openConsole();
  // Wine gives a program a console only on a terminal.
  if (console == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console here";
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &before));

  HandleOutput out(nativeOf(console), "/dev/stdout");
  const std::string text = "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9d\x84\x9e!";
  for (const std::string& piece :
       {text.substr(0, 4), text.substr(4, 4), text.substr(8, 3), text.substr(11)}) {
    ASSERT_TRUE(out.write(piece).ok());
  }
  // A character that no write completes shows when the stream ends, each byte as U+FFFD.
  ASSERT_TRUE(out.write("ab\xe2\x9c").ok());
  ASSERT_TRUE(out.finish().ok());
  ASSERT_TRUE(out.finish().ok());
  const std::wstring want = L"caf\u00e9 \u2713 \U0001D11E!ab\uFFFD\uFFFD";
  std::wstring shown(want.size(), L'\0');
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()),
                                            before.dwCursorPosition, &read));
  shown.resize(read);
  ::CloseHandle(console);
  EXPECT_EQ(shown, want);
}

TEST(WindowsSockets, OpenedConnectedAndClosed) {
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int size = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  NativeSocket s = openSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, kNoSocket);
  EXPECT_FALSE(socketConnected(s));
  ASSERT_EQ(::connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(socketConnected(s));
  EXPECT_TRUE(closeSocket(s).ok());
  EXPECT_FALSE(closeSocket(s).ok());
  ::closesocket(listener);
  ::WSACleanup();
}

}  // namespace
}  // namespace zol::platform

#endif  // _WIN32
