/*
 * Fills the buffer up to its cap; a piece ending exactly there still returns true.
 */
#include "api/body.hpp"

namespace zol {

bool BodyBuffer::append(std::string_view data) {
  const std::size_t room = cap_ - bytes_.size();
  if (data.size() > room) {
    bytes_.append(data.substr(0, room));
    truncated_ = true;
    return false;
  }
  bytes_.append(data);
  return true;
}

}  // namespace zol
