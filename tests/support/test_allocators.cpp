// test_allocators.cpp: the tracking allocator.
#include "support/test_allocators.h"

#include <cstdlib>

namespace ykdec::test {

// Hands out malloc blocks and records each one's size by address, so that free can settle the live
// byte count and tell foreign or repeated pointers from live ones. Refused nonzero requests still
// count.
void* TrackingAllocator::alloc(uint32_t size) {
  if (size == 0) return nullptr;
  ++allocations_;
  if (size > largestRequest_) largestRequest_ = size;
  // With failAt_ 3, request 3 fails; 4 and later fail only under failAllAfter_.
  const bool failHere = failAt_ != 0 && (allocations_ == failAt_ || (failAllAfter_ && allocations_ > failAt_));
  if (failHere || liveBytes_ + size > cap_) {
    failed_ = true;
    return nullptr;
  }
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  live_[block] = size;
  liveBytes_ += size;
  if (liveBytes_ > peakBytes_) peakBytes_ = liveBytes_;
  return block;
}

void TrackingAllocator::free(void* block) {
  if (block == nullptr) return;
  auto it = live_.find(block);
  if (it == live_.end()) {
    ++badFrees_;
    return;
  }
  liveBytes_ -= it->second;
  live_.erase(it);
  std::free(block);
}

}  // namespace ykdec::test
