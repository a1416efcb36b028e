// The file owner and the file operations of the platform seam, on real files in a fresh
// directory. Descriptors are inspected with fcntl, so these cases are the POSIX side's.
// Built for POSIX only; platform_windows_test.cpp holds the Windows side.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.hpp"

namespace zol::platform {
namespace {

namespace fs = std::filesystem;

// Checks file ownership and the calls on paths against the real file system, mostly confirming
// results through fcntl, stat or C++ streams rather than the code under test. Each case starts in
// its own temporary directory holding one five-byte file, plain, which the fixture removes again.
// Expected failures are mostly judged by meansMissing, meansExists or describe, so the cases name
// no error numbers. Several checks depend on their order, because a closed descriptor's number or
// a removed name can be taken again.
bool isOpenDescriptor(NativeHandle handle) { return fcntl(static_cast<int>(handle), F_GETFD) != -1; }

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mask drops the file type that stat packs into the same field: a regular file's 0100644 comes
// back as 0644. When stat fails, the zeroed struct makes the result 0 and the test carries on with
// a recorded failure.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PlatformFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, and the
    // name it chose is read from the same string afterwards.
    std::string tmpl = (fs::temp_directory_path() / "zol-platform-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // The temporary stream closes at the end of this statement, so the five bytes are in the file
    // before a test opens it.
    std::ofstream(dir + "/plain") << "plain";
  }
  void TearDown() override {
    umask(oldUmask);
    fs::remove_all(dir);
  }
  // On failure the test is marked failed and gets an empty File, so the caller goes on without
  // dereferencing a missing result.
  File open(const std::string& path) {
    SystemResult<File> opened = openForReading(path);
    EXPECT_TRUE(opened.ok()) << describe(opened.error());
    return opened ? std::move(*opened) : File();
  }

  std::string dir;
  // umask returns the mask it replaces, so this initializer both sets 022 and keeps the old value
  // for TearDown. It runs while the fixture is constructed, before SetUp, and makes the modes
  // expected below independent of the caller's shell.
  mode_t oldUmask = umask(022);
};

TEST_F(PlatformFile, OwnerClosesWhatItHoldsUnlessMovedOnOrReleased) {
  NativeHandle handle = kNoHandle;
  {
    File file = open(dir + "/plain");
    handle = file.get();
    EXPECT_TRUE(isOpenDescriptor(handle));
  }
  // Asked before anything else is opened: POSIX gives a new file the lowest free number, so a
  // later open could make this handle look alive again.
  EXPECT_FALSE(isOpenDescriptor(handle)) << "closed when the owner goes";

  File first = open(dir + "/plain");
  handle = first.get();
  {
    File second = std::move(first);
    EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): moving empties it
    EXPECT_EQ(second.get(), handle);
  }
  EXPECT_FALSE(isOpenDescriptor(handle)) << "closed by the owner it moved to";

  File kept = open(dir + "/plain");
  File replaced = open(dir + "/plain");
  const NativeHandle keptHandle = kept.get();
  const NativeHandle replacedHandle = replaced.get();
  // Two files are open here. The assignment must close the one replaced held and keep kept's
  // descriptor open under its new owner.
  replaced = std::move(kept);
  EXPECT_FALSE(isOpenDescriptor(replacedHandle)) << "assignment closes the file held before";
  EXPECT_TRUE(isOpenDescriptor(keptHandle));

  // After release the owner is empty, so moving it into gone and destroying that closes nothing;
  // the test closes the descriptor itself at the end.
  handle = replaced.release();
  EXPECT_FALSE(replaced.isOpen());
  { File gone = std::move(replaced); }
  EXPECT_TRUE(isOpenDescriptor(handle)) << "a released file is the caller's";
  ::close(static_cast<int>(handle));
}

TEST_F(PlatformFile, CloseReportsTheSystemsFailureAndEmptiesTheOwner) {
  File file = open(dir + "/plain");
  ASSERT_TRUE(file.close().ok());
  EXPECT_FALSE(file.isOpen());
  EXPECT_TRUE(file.close().ok()) << "closing an empty owner succeeds";

  // A descriptor that is no longer open: close(2) refuses it.
  int stale = dup(STDERR_FILENO);
  ASSERT_GE(stale, 0);
  ASSERT_EQ(::close(stale), 0);
  // The owner is given a number that no longer names a file. Nothing may be opened between the
  // close above and the one below, or the number could be in use again and the close would
  // succeed.
  File broken(stale);
  SystemStatus closed = broken.close();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(fsError("close", "/x/config.json", closed.error()).message,
            "close /x/config.json: bad file descriptor");
  // Emptied even though the close failed, so the destructor does not try the same number a second
  // time.
  EXPECT_FALSE(broken.isOpen());
}

TEST_F(PlatformFile, ExclusiveCreateRefusesEveryExistingNameAndFollowsNoLink) {
  fs::create_directory(dir + "/sub");
  fs::create_symlink(dir + "/plain", dir + "/link");
  fs::create_symlink(dir + "/nowhere", dir + "/dangling");
  // A file, a directory, a link to a file and a link to nothing: O_EXCL refuses the name itself,
  // so the last one fails as existing too, although its target is missing.
  for (const char* name : {"plain", "sub", "link", "dangling"}) {
    SCOPED_TRACE(name);
    SystemResult<File> created = createExclusive(dir + "/" + name, 0600);
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(meansExists(created.error())) << describe(created.error());
  }
  EXPECT_EQ(readBytes(dir + "/plain"), "plain");
  EXPECT_FALSE(fs::exists(dir + "/nowhere")) << "the dangling link's target was created";

  SystemResult<File> fresh = createExclusive(dir + "/fresh", 0666);
  ASSERT_TRUE(fresh.ok()) << describe(fresh.error());
  // 0666 without the mask's 022 leaves 0644. The setPermissions call below sets its bits with
  // fchmod, which the mask does not affect.
  EXPECT_EQ(modeOf(dir + "/fresh"), 0644u) << "the creation mask applies";
  ASSERT_TRUE(fresh->setPermissions(0600).ok());
  EXPECT_EQ(modeOf(dir + "/fresh"), 0600u);
}

TEST_F(PlatformFile, WrittenBytesReadBackAndRenameReplacesTheTarget) {
  // At 300003 bytes the data is far larger than the 4096-byte buffer below, so reading it back
  // takes at least 74 reads and then one that returns 0. The different ending exposes a lost or
  // misplaced tail.
  const std::string data = std::string(300000, 'x') + "end";
  SystemResult<File> created = createExclusive(dir + "/new", 0600);
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(created->writeAll(data).ok());
  ASSERT_TRUE(created->sync().ok());
  ASSERT_TRUE(created->close().ok());

  ASSERT_TRUE(renameOver(dir + "/new", dir + "/plain").ok());
  EXPECT_FALSE(fs::exists(dir + "/new"));
  File file = open(dir + "/plain");
  std::string back;
  char buf[4096];
  for (;;) {
    SystemResult<std::size_t> n = file.read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    back.append(buf, *n);
  }
  EXPECT_EQ(back, data);
  EXPECT_TRUE(syncDirectory(dir).ok());

  // The first rename used up the name new, so this one has no source and fails, leaving plain in
  // place for the removal that follows.
  SystemStatus renamed = renameOver(dir + "/new", dir + "/plain");
  ASSERT_FALSE(renamed.ok());
  EXPECT_TRUE(meansMissing(renamed.error()));
  EXPECT_TRUE(removeFile(dir + "/plain").ok());
  SystemStatus removed = removeFile(dir + "/plain");
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(meansMissing(removed.error()));
}

TEST_F(PlatformFile, MissingMeansNothingOrAFileOnTheWay) {
  struct Case {
    std::string path;
    bool missing;
    std::string cause;
  };
  fs::create_directory(dir + "/sub");
  // The third path runs through a regular file, which the system reports differently from an
  // absent name, yet meansMissing accepts both. A directory does exist, so its refusal must not
  // count as missing.
  const Case cases[] = {
      {dir + "/none", true, "no such file or directory"},
      {dir + "/none/deeper", true, "no such file or directory"},
      {dir + "/plain/below", true, "not a directory"},
      {dir + "/sub", false, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Opening for writing, because a directory opens for reading and fails only when read.
    SystemStatus writable = checkWritable(c.path);
    ASSERT_FALSE(writable.ok());
    EXPECT_EQ(meansMissing(writable.error()), c.missing);
    EXPECT_EQ(describe(writable.error()), c.cause);
  }
  EXPECT_TRUE(checkWritable(dir + "/plain").ok());
  // The check opens for writing without truncating, so the content has to survive it.
  EXPECT_EQ(readBytes(dir + "/plain"), "plain");
}

TEST_F(PlatformFile, InfoFollowsLinksAndLinksReadAsWritten) {
  fs::create_directory(dir + "/sub");
  // Both link texts are relative, so reading them back shows that they are returned as written and
  // not resolved against the directory.
  fs::create_symlink("sub", dir + "/to-sub");
  fs::create_symlink("../elsewhere/x", dir + "/dangling");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);

  struct InfoCase {
    std::string name;
    std::optional<FileType> type;  // nothing: the path cannot be looked at
  };
  const InfoCase infoCases[] = {
      {"plain", FileType::regular}, {"sub", FileType::directory}, {"to-sub", FileType::directory},
      {"fifo", FileType::other},    {"dangling", std::nullopt},   {"none", std::nullopt},
  };
  for (const InfoCase& c : infoCases) {
    SCOPED_TRACE(c.name);
    // fileInfo follows links: to-sub reports the directory behind it, and dangling fails as
    // missing just as none does.
    SystemResult<FileInfo> info = fileInfo(dir + "/" + c.name);
    ASSERT_EQ(info.ok(), c.type.has_value());
    if (info) {
      EXPECT_EQ(info->type, *c.type);
    } else {
      EXPECT_TRUE(meansMissing(info.error()));
    }
  }
  EXPECT_EQ(fileInfo(dir + "/plain")->size, 5u);

  // Opened without waiting, a FIFO with no writer opens at once and shows what it is.
  SystemResult<File> fifo = openForReading(dir + "/fifo", NonBlocking::yes);
  ASSERT_TRUE(fifo.ok()) << describe(fifo.error());
  ASSERT_TRUE(fifo->info().ok());
  EXPECT_EQ(fifo->info()->type, FileType::other);
  File plain = open(dir + "/plain");
  ASSERT_TRUE(plain.info().ok());
  EXPECT_EQ(plain.info()->type, FileType::regular);
  EXPECT_EQ(plain.info()->size, 5u);

  struct Case {
    std::string name;
    std::optional<std::string> target;
  };
  // No link and no file at all both give a successful but empty answer, while the dangling link
  // still yields its text because its target is never visited.
  const Case cases[] = {
      {"to-sub", "sub"},     {"dangling", "../elsewhere/x"}, {"plain", std::nullopt},
      {"sub", std::nullopt}, {"none", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemResult<std::optional<std::string>> link = readSymbolicLink(dir + "/" + c.name);
    ASSERT_TRUE(link.ok()) << describe(link.error());
    EXPECT_EQ(*link, c.target);
  }
}

TEST_F(PlatformFile, MakeDirectoryCreatesOneLevelOnly) {
  // Has to come before a is created: mkdir makes the last element only, so the absent parent is
  // what fails here.
  SystemStatus deep = makeDirectory(dir + "/a/b", 0700);
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(meansMissing(deep.error()));

  ASSERT_TRUE(makeDirectory(dir + "/a", 0777).ok());
  EXPECT_EQ(modeOf(dir + "/a"), 0755u) << "the creation mask applies";
  SystemStatus again = makeDirectory(dir + "/a", 0700);
  ASSERT_FALSE(again.ok());
  EXPECT_FALSE(meansMissing(again.error()));
  EXPECT_TRUE(meansExists(again.error()));
}

}  // namespace
}  // namespace zol::platform

#endif  // _WIN32
