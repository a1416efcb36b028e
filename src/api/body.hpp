// An answer body as it arrives, kept up to a cap. Pure: no I/O, no libcurl.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zol {

// The bytes of one answer body, never more than the cap: what lies beyond it is dropped, and the
// caller stops receiving.
class BodyBuffer {
 public:
  // An empty body that keeps at most cap bytes.
  explicit BodyBuffer(std::size_t cap = 0) : cap_(cap) {}

  // Keeps what of data fits under the cap. False once the cap has been reached and bytes had to
  // be dropped: the caller stops receiving.
  bool append(std::string_view data);

  // Whether bytes beyond the cap arrived and were dropped.
  bool truncated() const { return truncated_; }
  // The bytes kept so far.
  const std::string& bytes() const { return bytes_; }
  // Hands over the bytes kept, leaving none behind.
  std::string take() { return std::move(bytes_); }

 private:
  std::size_t cap_;
  bool truncated_ = false;
  std::string bytes_;
};

}  // namespace zol
