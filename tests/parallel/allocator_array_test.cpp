// AllocatorArray and AllocatorBox: what they construct is destroyed once,
// their memory goes back to its allocator, and a refused allocation is a code.
#include "parallel/allocator_array.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "support/test_allocators.h"

namespace ykdec {
namespace {

using test::TrackingAllocator;

// Counts the live instances; throws when built from a negative value.
struct Counted {
  static int live;
  int value;
  explicit Counted(int v) : value(v) {
    if (v < 0) throw std::runtime_error("refused");
    ++live;
  }
  ~Counted() { --live; }
};
int Counted::live = 0;

TEST(AllocatorArrayTest, DestroysWhatItBuiltAndFreesOnResetMoveAndDestruction) {
  TrackingAllocator alloc;
  {
    AllocatorArray<Counted> a;
    ASSERT_EQ(a.reserve(3, alloc), RES_OK);
    a.emplace(1);
    a.emplace(2);
    EXPECT_THROW(a.emplace(-1), std::runtime_error);  // the ones before it stay
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.capacity(), 3u);
    EXPECT_EQ(a[1].value, 2);
    EXPECT_EQ(Counted::live, 2);

    AllocatorArray<Counted> b = std::move(a);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(alloc.liveBlocks(), 1u);
    ASSERT_EQ(a.reserve(1, alloc), RES_OK);
    a.emplace(3);
    a = std::move(b);  // drops the one it held
    EXPECT_EQ(Counted::live, 2);
    EXPECT_EQ(alloc.liveBlocks(), 1u);
    int sum = 0;
    for (const Counted& c : a) sum += c.value;
    EXPECT_EQ(sum, 3);
    a.reset();
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    ASSERT_EQ(a.reserve(2, alloc), RES_OK);
    a.emplace(4);
  }
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(alloc.liveBlocks(), 0u);
  EXPECT_EQ(alloc.badFrees(), 0u);
}

TEST(AllocatorArrayTest, ARefusedAllocationIsNoMemoryAndLeavesItEmpty) {
  TrackingAllocator alloc;
  AllocatorArray<Counted> a;
  ASSERT_EQ(a.reserve(1, alloc), RES_OK);
  a.emplace(1);
  alloc.failAt(2);
  EXPECT_EQ(a.reserve(2, alloc), RES_NO_MEMORY);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(a.reserve(UINT32_MAX, alloc), RES_NO_MEMORY);  // bytes past 32 bits: not asked
  EXPECT_EQ(alloc.allocations(), 2u);
  EXPECT_EQ(a.reserve(0, alloc), RES_OK);
  EXPECT_EQ(alloc.liveBlocks(), 0u);

  AllocatorBox<Counted> box;
  alloc.failAt(3);
  EXPECT_EQ(box.make(alloc, 5), RES_NO_MEMORY);
  EXPECT_FALSE(box);
  EXPECT_EQ(box.get(), nullptr);
  ASSERT_EQ(box.make(alloc, 6), RES_OK);
  EXPECT_TRUE(box);
  EXPECT_EQ(box->value, 6);
  EXPECT_EQ(Counted::live, 1);
  box.reset();
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(alloc.liveBlocks(), 0u);
}

}  // namespace
}  // namespace ykdec
