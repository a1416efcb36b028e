// A byte buffer whose capacity is chosen, not doubled: an answer's body as it arrives, the layout
// of an answer on its way out. Unlike std::string it does not clear the bytes it reserves, so an
// answer of a stated length costs one allocation whose pages are touched once; one of unknown
// length grows in few, large steps (roomUpTo).
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>

#include "platform/memory.hpp"

namespace zol {

class Buffer {
 public:
  // Capacities from this size up come from large blocks of the system's pages, smaller ones
  // from the heap.
  static constexpr std::size_t kLargeFrom = std::size_t{256} << 10;

  // Empty, with no room.
  Buffer() = default;
  // A copy of text, with no room beyond it.
  explicit Buffer(std::string_view text);
  // Empty, with room for capacity bytes.
  static Buffer withCapacity(std::size_t capacity);

  // Moving hands the content and the room on; the buffer moved from is left empty.
  Buffer(Buffer&& other) noexcept
      : large_(std::move(other.large_)),
        small_(std::move(other.small_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    large_ = std::move(other.large_);
    small_ = std::move(other.small_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)

  // Moves the content into storage for capacity bytes (at least size()): one copy.
  void reserve(std::size_t capacity);

  // The room after the content, for writing into directly; commit() then counts what was
  // written. When the buffer is full but holds fewer than limit bytes, it first grows to
  // kGrowth times its capacity (at least kLargeFrom), or to limit when that is less: a body of
  // unknown length needs room in proportion to its size, not to the limit, and a 25 MiB one
  // moves three or four times. The room offered never reaches past limit bytes in all.
  static constexpr std::size_t kGrowth = 8;
  std::span<char> roomUpTo(std::size_t limit);
  // The room after the content, as it is.
  std::span<char> room() { return {data_ + size_, capacity_ - size_}; }
  // Counts n more bytes of the room as content.
  void commit(std::size_t n) { size_ += n; }

  // Appends data, which must fit into room().
  void append(std::string_view data);
  // Drops the content, keeping the room.
  void clear() { size_ = 0; }
  // Keeps only the first n bytes of the content.
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }

  friend bool operator==(const Buffer& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const Buffer& b) { return os << b.view(); }

 private:
  platform::LargeBlock large_;     // the storage, when large
  std::unique_ptr<char[]> small_;  // the storage, when small
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zol
