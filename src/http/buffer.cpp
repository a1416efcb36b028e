#include "http/buffer.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

// Under AddressSanitizer every buffer comes from the heap, where reads and writes past its end
// are caught; a large block's mapping reaches past the capacity asked for.
#if defined(__SANITIZE_ADDRESS__)
#define ZOL_BUFFER_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOL_BUFFER_HEAP_ONLY 1
#endif
#endif

namespace zol {

Buffer::Buffer(std::string_view text) : Buffer(withCapacity(text.size())) { append(text); }

Buffer Buffer::withCapacity(std::size_t capacity) {
  Buffer b;
  if (capacity == 0) return b;
#ifndef ZOL_BUFFER_HEAP_ONLY
  if (capacity >= kLargeFrom) {
    b.large_ = platform::LargeBlock::allocate(capacity);
    b.data_ = b.large_.data();
  }
#endif
  if (b.data_ == nullptr) {
    // Small, or the system refused a large block: the heap serves (without clearing the bytes).
    b.small_.reset(new char[capacity]);
    b.data_ = b.small_.get();
  }
  b.capacity_ = capacity;
  return b;
}

void Buffer::reserve(std::size_t capacity) {
  if (capacity == capacity_) return;
  Buffer grown = withCapacity(std::max(capacity, size_));
  grown.append(view());
  *this = std::move(grown);
}

std::span<char> Buffer::roomUpTo(std::size_t limit) {
  if (size_ >= limit) return {};
  if (size_ == capacity_) {
    const std::size_t grown = capacity_ > limit / kGrowth ? limit : std::max(capacity_ * kGrowth, kLargeFrom);
    reserve(std::min(grown, limit));
  }
  return {data_ + size_, std::min(capacity_, limit) - size_};
}

void Buffer::append(std::string_view data) {
  assert(data.size() <= capacity_ - size_);
  if (!data.empty()) std::memcpy(data_ + size_, data.data(), data.size());
  size_ += data.size();
}

}  // namespace zol
