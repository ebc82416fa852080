// block_allocator.h: the driver's mainAlloc, which asks for huge pages for
// large block buffers.
#pragma once

#include <cstdint>

#include "io/allocator.h"

namespace ykdec {

/// The process heap, like HeapAllocator; a block of HUGE_PAGE_HINT_SIZE or
/// more is marked for transparent huge pages where the system offers them.
/// A decoded block's output is written once from start to end and read back
/// at match distances: with 4 KiB pages, faulting it in and its TLB misses
/// cost several percent of a decode.
class BlockAllocator final : public Allocator {
 public:
  static constexpr uint32_t HUGE_PAGE_HINT_SIZE = 4u << 20;

  void* alloc(uint32_t size) override;
  void free(void* block) override;
};

}  // namespace ykdec
