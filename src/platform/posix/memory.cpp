// The POSIX side of large blocks: anonymous mappings, on transparent huge pages where Linux
// offers them (only when asked, on most distributions' default settings).
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace zol::platform {
namespace {

// A huge page on x86-64 and most 64-bit ARM systems. The block starts on such a boundary, so
// that its first page can be a huge one too.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

LargeBlock LargeBlock::allocate(std::size_t size) {
  LargeBlock block;
  if (size == 0 || size > SIZE_MAX - 2 * kHugePage) return block;
  // Whole huge pages, and room to move the start onto a boundary: a huge page is only used where
  // the advice covers all of it, so advice that ends half-way leaves the last stretch to small
  // pages, each a fault of its own.
  const std::size_t whole = (size + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t mapped = whole + kHugePage;
  void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return block;
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  block.mapping_ = mapping;
  block.mapped_ = mapped;
  block.data_ = reinterpret_cast<char*>(aligned);
  block.size_ = size;
#ifdef MADV_HUGEPAGE
  // Only advice: where huge pages are off or none is free, the block still works page by page.
  (void)::madvise(block.data_, whole, MADV_HUGEPAGE);
#endif
  return block;
}

LargeBlock::~LargeBlock() {
  if (mapping_ != nullptr) (void)::munmap(mapping_, mapped_);
}

}  // namespace zol::platform
