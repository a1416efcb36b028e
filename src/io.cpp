#include "io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/text.hpp"

namespace zol {

Status FdOutput::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fsError("write", name_, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Expected<std::size_t> FdInput::read(char* buf, std::size_t max) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, max);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fsError("read", name_, errno);
  }
}

Expected<std::size_t> StringInput::read(char* buf, std::size_t max) {
  std::size_t n = std::min(max, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace zol
