// allocator.h: the memory interface through which every block of memory flows.
//
// The driver passes two allocators everywhere: mainAlloc for what belongs to
// the opened archive (the ArchiveIndex and the extraction cache's block
// buffer) and tempAlloc for what lives during one operation (header buffers,
// scratch vectors, RCM probability arrays). Both use the process heap; they
// are separate objects so that every caller names the lifetime of what it
// allocates and frees it through the same allocator. Tests substitute
// allocators that count, cap or fail.
#pragma once

#include <cstdint>

namespace ykdec {

class Allocator {
 public:
  virtual ~Allocator() = default;

  /// Returns a new block of `size` bytes, or null when none can be had.
  /// A size of 0 returns null without allocating; that is not a failure.
  virtual void* alloc(uint32_t size) = 0;

  /// Returns a block obtained from alloc(); null is accepted and ignored.
  virtual void free(void* block) = 0;
};

/// The process heap. mainAlloc and tempAlloc are two instances of it.
class HeapAllocator final : public Allocator {
 public:
  void* alloc(uint32_t size) override;
  void free(void* block) override;
};

/// Frees `block` through `allocator` and leaves the pointer null, so that a
/// later release of the same field finds nothing to free.
template <typename T>
void freeAndNull(T*& block, Allocator& allocator) {
  allocator.free(block);
  block = nullptr;
}

}  // namespace ykdec
