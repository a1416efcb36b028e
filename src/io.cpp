#include "io.hpp"

#include <algorithm>
#include <cstring>

#include "platform/file.hpp"

namespace zol {

Expected<std::size_t> StringInput::read(char* buf, std::size_t max) {
  std::size_t n = std::min(max, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Expected<std::string> readWholeFile(const std::string& path, platform::SystemError* openError) {
  if (openError != nullptr) *openError = {};
  platform::SystemResult<platform::File> file = platform::openForReading(path);
  if (!file) {
    if (openError != nullptr) *openError = file.error();
    return platform::fsError("open", path, file.error());
  }
  std::string content;
  char buf[65536];
  for (;;) {
    platform::SystemResult<std::size_t> n = file->read(buf, sizeof buf);
    if (!n) return platform::fsError("read", path, n.error());
    if (*n == 0) break;
    content.append(buf, *n);
  }
  // Everything wanted has been read; a failing close cannot change it, so the owner closes it.
  return content;
}

}  // namespace zol
