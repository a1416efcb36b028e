// The Windows side of large blocks: committed virtual memory, whose pages the system hands over
// when first touched (large pages would need a privilege that users do not hold).
#include "platform/memory.hpp"

#include <windows.h>

namespace zol::platform {

LargeBlock LargeBlock::allocate(std::size_t size) {
  LargeBlock block;
  if (size == 0) return block;
  void* mapping = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (mapping == nullptr) return block;
  block.mapping_ = mapping;
  block.mapped_ = size;
  block.data_ = static_cast<char*>(mapping);
  block.size_ = size;
  return block;
}

LargeBlock::~LargeBlock() {
  if (mapping_ != nullptr) (void)::VirtualFree(mapping_, 0, MEM_RELEASE);
}

}  // namespace zol::platform
