// heap_allocator.cpp: the process-heap allocator.
#include "io/allocator.h"

#include <cstdlib>

namespace ykdec {

void* HeapAllocator::alloc(uint32_t size) {
  if (size == 0) return nullptr;
  return std::malloc(size);
}

void HeapAllocator::free(void* block) { std::free(block); }

}  // namespace ykdec
