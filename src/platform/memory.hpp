// Large blocks of memory taken straight from the system, for an answer's body and the layout
// written out of it. The system hands their pages over as they are first written; where it can,
// in large pages, which makes filling tens of megabytes many times cheaper than taking it 4 KiB
// at a time (on a virtual machine each small page can cost tens of microseconds).
#pragma once

#include <cstddef>

namespace zol::platform {

// Owns one block of writable memory whose bytes start out unspecified; moving hands it on.
class LargeBlock {
 public:
  // A block of at least size bytes; an empty block when the system refuses.
  static LargeBlock allocate(std::size_t size);

  LargeBlock() noexcept = default;
  LargeBlock(LargeBlock&& other) noexcept { swap(other); }
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    LargeBlock gone(static_cast<LargeBlock&&>(other));
    swap(gone);
    return *this;
  }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

 private:
  void swap(LargeBlock& other) noexcept {
    void* mapping = mapping_;
    std::size_t mapped = mapped_;
    char* data = data_;
    std::size_t size = size_;
    mapping_ = other.mapping_;
    mapped_ = other.mapped_;
    data_ = other.data_;
    size_ = other.size_;
    other.mapping_ = mapping;
    other.mapped_ = mapped;
    other.data_ = data;
    other.size_ = size;
  }

  void* mapping_ = nullptr;  // what the system handed over, to give back
  std::size_t mapped_ = 0;
  char* data_ = nullptr;  // the usable bytes inside it
  std::size_t size_ = 0;
};

}  // namespace zol::platform
