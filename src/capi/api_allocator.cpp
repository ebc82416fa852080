// api_allocator.cpp: routes every block to the caller's callbacks or the heap.
#include "capi/api_allocator.h"

#include <cstdlib>

namespace ykdec::capi {
namespace {

void* heapAlloc(void*, size_t size) { return std::malloc(size); }
void heapFree(void*, void* block) { std::free(block); }

}  // namespace

ApiAllocator::ApiAllocator(const yk_allocator* callbacks)
    : callbacks_(callbacks != nullptr ? *callbacks : yk_allocator{heapAlloc, heapFree, nullptr}) {}

void* ApiAllocator::alloc(uint32_t size) { return allocBytes(size); }

void* ApiAllocator::allocBytes(size_t size) {
  // The library's contract: a size of 0 is no allocation and no failure.
  if (size == 0) return nullptr;
  return callbacks_.alloc(callbacks_.user, size);
}

void ApiAllocator::free(void* block) {
  if (block != nullptr) callbacks_.free(callbacks_.user, block);
}

}  // namespace ykdec::capi
