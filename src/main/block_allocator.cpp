// block_allocator.cpp: heap blocks with a huge-page hint for large ones.
#include "main/block_allocator.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ykdec {

void* BlockAllocator::alloc(uint32_t size) {
  if (size == 0) return nullptr;
  void* block = std::malloc(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (block != nullptr && size >= HUGE_PAGE_HINT_SIZE) {
    // The hint covers whole pages inside the block; a refusal (no
    // transparent huge pages) leaves ordinary pages, which is no failure.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + size) & ~(page - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
#endif
  return block;
}

void BlockAllocator::free(void* block) { std::free(block); }

}  // namespace ykdec
