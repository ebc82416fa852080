// heap_allocator_test.cpp: size 0 gives null without allocating, and null
// frees are harmless, which the array rules of the catalogue rely on.
#include "io/allocator.h"

#include <gtest/gtest.h>

namespace ykdec {
namespace {

TEST(HeapAllocatorTest, ZeroSizeAndNullFree) {
  HeapAllocator heap;
  EXPECT_EQ(heap.alloc(0), nullptr);
  heap.free(nullptr);
  void* block = heap.alloc(64);
  ASSERT_NE(block, nullptr);
  heap.free(block);
}

}  // namespace
}  // namespace ykdec
