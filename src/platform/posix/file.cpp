// The POSIX side of files: descriptors, open(2) and the calls on paths.
#include "platform/file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix.hpp"

namespace zol::platform {
namespace posix {
namespace {

// A descriptor someone else left non-blocking (a shared terminal or pipe) answers EAGAIN when it
// is not ready; wait for it instead of failing the command.
bool waitUntilReady(int fd, short events) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, -1);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool notReady(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::directory;
  }
  info.size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  return info;
}

int openRetrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

SystemStatus writeAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      const int err = errno;
      if (err == EINTR || (notReady(err) && waitUntilReady(fd, POLLOUT))) continue;
      return fromErrno(err);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SystemResult<std::size_t> readFrom(int fd, char* buf, std::size_t max, bool waitWhenNotReady) {
  for (;;) {
    ssize_t n = ::read(fd, buf, max);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err == EINTR || (waitWhenNotReady && notReady(err) && waitUntilReady(fd, POLLIN))) continue;
    return fromErrno(err);
  }
}

}  // namespace posix

SystemStatus File::close() {
  if (!isOpen()) return {};
  // The descriptor is gone whatever close(2) answers, EINTR included, so it is never retried.
  if (::close(posix::descriptor(release())) != 0) return posix::lastError();
  return {};
}

SystemResult<FileInfo> File::info() const {
  struct stat st {};
  if (::fstat(posix::descriptor(handle_), &st) != 0) return posix::lastError();
  return posix::infoOf(st);
}

SystemResult<std::size_t> File::read(char* buf, std::size_t max) const {
  return posix::readFrom(posix::descriptor(handle_), buf, max, false);
}

SystemStatus File::writeAll(std::string_view data) const {
  return posix::writeAllTo(posix::descriptor(handle_), data);
}

SystemStatus File::sync() const {
  if (::fsync(posix::descriptor(handle_)) != 0) return posix::lastError();
  return {};
}

SystemStatus File::setPermissions(std::uint32_t mode) const {
  if (::fchmod(posix::descriptor(handle_), static_cast<mode_t>(mode)) != 0) return posix::lastError();
  return {};
}

SystemResult<File> openForReading(const std::string& path, NonBlocking nonBlocking) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (nonBlocking == NonBlocking::yes) flags |= O_NONBLOCK;
  int fd = posix::openRetrying(path.c_str(), flags);
  if (fd < 0) return posix::lastError();
  return File(fd);
}

SystemResult<File> createExclusive(const std::string& path, std::uint32_t mode) {
  // O_EXCL: never reuse or follow anything already standing at the name.
  int fd = posix::openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                               static_cast<mode_t>(mode));
  if (fd < 0) return posix::lastError();
  return File(fd);
}

SystemStatus checkWritable(const std::string& path) {
  int fd = posix::openRetrying(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return posix::lastError();
  // Only the opening was in question; closing a descriptor that wrote nothing loses nothing.
  (void)File(fd).close();
  return {};
}

SystemStatus renameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return posix::lastError();
  return {};
}

SystemStatus removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return posix::lastError();
  return {};
}

SystemStatus makeDirectory(const std::string& path, std::uint32_t mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return posix::lastError();
  return {};
}

SystemResult<FileInfo> fileInfo(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return posix::lastError();
  return posix::infoOf(st);
}

SystemResult<std::optional<std::string>> readSymbolicLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::optional<std::string>{};
  // The link's size is the length of its target; the margin notices a link that grew meanwhile.
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return posix::lastError();
  if (static_cast<std::size_t>(n) >= target.size()) return posix::fromErrno(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  return std::optional<std::string>(std::move(target));
}

SystemStatus syncDirectory(const std::string& path) {
  int fd = posix::openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posix::lastError();
  File dir(fd);
  if (SystemStatus synced = dir.sync(); !synced.ok()) return synced;
  return dir.close();
}

}  // namespace zol::platform
