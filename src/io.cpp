#include "io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/text.hpp"

namespace zol {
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

Status FdOutput::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      const int err = errno;
      if (err == EINTR || (notReady(err) && waitUntilReady(fd_, POLLOUT))) continue;
      return fsError("write", name_, err);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Expected<std::size_t> FdInput::read(char* buf, std::size_t max) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, max);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err == EINTR || (notReady(err) && waitUntilReady(fd_, POLLIN))) continue;
    return fsError("read", name_, err);
  }
}

Expected<std::size_t> StringInput::read(char* buf, std::size_t max) {
  std::size_t n = std::min(max, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

int openFile(const char* path, int flags, unsigned mode) {
  for (;;) {
    int fd = ::open(path, flags, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

Expected<std::string> readWholeFile(const std::string& path, int* openErrno) {
  if (openErrno != nullptr) *openErrno = 0;
  int fd = openFile(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (openErrno != nullptr) *openErrno = errno;
    return fsError("open", path, errno);
  }
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error failed = fsError("read", path, errno);
      ::close(fd);
      return failed;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  // Everything wanted has been read; a failing close cannot change it.
  ::close(fd);
  return content;
}

}  // namespace zol
