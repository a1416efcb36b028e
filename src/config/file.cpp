#include "config/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "io.hpp"
#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

// Closes fd on every path out of a scope unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The configuration holds two short values: a larger file is no configuration, and reading a
// file of any size would take memory without bound.
constexpr off_t kMaxFileBytes = 1 << 20;
constexpr const char* kTooLarge = "file too large (over 1 MiB)";

std::string_view stripTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Follows path through its symbolic links to the file they finally name, so that the new
// content replaces that file and the links stay links. A path that is no link comes back as is.
Expected<std::string> finalTarget(const std::string& path) {
  std::string current = path;
  // The same bound the kernel puts on link chains; a longer chain would have failed to load.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return fsError("open", path, errno);
    if (static_cast<std::size_t>(n) >= target.size()) return fsError("open", path, ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return fsError("open", path, ENOENT);
    if (target.front() != '/') {
      std::string dir = parentDirectory(current);
      target = (dir == "/" ? "/" : dir + "/") + target;
    }
    current = std::move(target);
  }
  return fsError("open", path, ELOOP);
}

// A file name no other writer picks: the process id keeps concurrent runs apart, the random part
// keeps apart leftovers of an earlier process that had the same id.
std::string temporaryName(const std::string& target, std::mt19937_64& rng) {
  std::string dir = parentDirectory(target);
  std::string_view base = stripTrailingSlashes(target);
  if (std::size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  std::string name = (dir == "/" ? "/" : dir + "/") + "." + std::string(base) + ".tmp-" +
                     std::to_string(::getpid()) + "-";
  std::uint64_t bits = rng();
  appendHex(name, static_cast<std::uint32_t>(bits), 8);
  appendHex(name, static_cast<std::uint32_t>(bits >> 32), 4);
  return name;
}

}  // namespace

Expected<std::optional<std::string>> readFileIfExists(const std::string& path) {
  // A missing file, or a missing or non-directory element above it, means no file yet.
  auto missing = [](int err) { return err == ENOENT || err == ENOTDIR; };
  auto refuseKind = [&path](const struct stat& st) -> Status {
    if (S_ISDIR(st.st_mode)) return fsError("read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"read " + path + ": not a regular file"};
    if (st.st_size > kMaxFileBytes) return Error{"read " + path + ": " + kTooLarge};
    return {};
  };

  // Looked at before it is opened: opening a FIFO waits for a writer, and opening a device can
  // have effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (missing(errno)) return std::optional<std::string>{};
    return fsError("open", path, errno);
  }
  ZOL_TRY(refuseKind(st));
  // Something else may take the name in between: O_NONBLOCK keeps a FIFO from stalling the open,
  // and the descriptor is looked at again.
  int fd = openFile(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (missing(errno)) return std::optional<std::string>{};
    return fsError("open", path, errno);
  }
  FdGuard guard(fd);
  if (::fstat(fd, &st) != 0) return fsError("read", path, errno);
  ZOL_TRY(refuseKind(st));

  // The size was a moment's: a file that grows while it is read is stopped at the limit too.
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fsError("read", path, errno);
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > static_cast<std::size_t>(kMaxFileBytes)) {
      return Error{"read " + path + ": " + kTooLarge};
    }
  }
  return std::optional<std::string>(std::move(content));
}

std::string parentDirectory(std::string_view path) {
  path = stripTrailingSlashes(path);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = stripTrailingSlashes(path.substr(0, slash + 1));
  return std::string(dir);
}

Status makeDirectories(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fsError("mkdir", path, ENOTDIR);
  }
  std::string parent = parentDirectory(path);
  if (parent != path && parent != "." && parent != "/") ZOL_TRY(makeDirectories(parent, mode));
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created it meanwhile; that is as good as creating it here.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fsError("mkdir", path, err);
  }
  return {};
}

Status replaceFile(const std::string& path, std::string_view data, mode_t mode) {
  Expected<std::string> target = finalTarget(path);
  if (!target) return std::move(target).error();

  // Renaming needs only the directory's permission, but an existing file that may not be
  // written to must still refuse the new content, as writing it in place would.
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    int probe = openFile(target->c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return fsError("open", path, errno);
    ::close(probe);
  }

  std::mt19937_64 rng(std::random_device{}());
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temporaryName(*target, rng);
    // O_EXCL: never reuse or follow anything already standing at the chosen name.
    fd = openFile(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return fsError("open", path, errno);

  FdGuard guard(fd);
  auto fail = [&](Error error) -> Status {
    ::close(guard.release());
    ::unlink(temp.c_str());
    return error;
  };

  // The umask may have removed bits from the creation mode; the file must end with exactly mode.
  if (::fchmod(fd, mode) != 0) return fail(fsError("chmod", path, errno));
  if (Status written = FdOutput(fd, path).write(data)) return fail(*std::move(written));
  // Flushed before the rename, so a crash cannot leave the new name pointing at missing data.
  if (::fsync(fd) != 0) return fail(fsError("write", path, errno));
  if (::close(guard.release()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fsError("close", path, err);
  }
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fsError("write", path, err);
  }

  // Make the rename itself durable. The new content is in place by now, so a directory that
  // cannot be synced (some file systems refuse) is no reason to report a failure.
  int dirFd = openFile(parentDirectory(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

}  // namespace zol
