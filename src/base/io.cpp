/*
 * Serves a string piecewise; clamping to the bytes left yields 0 at the end.
 */
#include "base/io.hpp"

#include <algorithm>
#include <cstring>

namespace zol {

Expected<std::size_t> StringInput::read(char* buf, std::size_t max) {
  std::size_t n = std::min(max, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace zol
