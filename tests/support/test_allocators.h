// test_allocators.h: allocators that count, cap or fail, for tests.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "io/allocator.h"

namespace ykdec::test {

/// Heap allocator that tracks live blocks and bytes, the peak of live bytes,
/// and can fail the k-th allocation (1-based) or every allocation beyond a
/// byte cap. Frees of blocks it did not hand out are counted as errors.
class TrackingAllocator final : public Allocator {
 public:
  void* alloc(uint32_t size) override;
  void free(void* block) override;

  /// Fail allocation number k (counting from 1) and every later one when
  /// `failAllAfter` is set; 0 turns failing off.
  void failAt(uint64_t k, bool failAllAfter = false) {
    failAt_ = k;
    failAllAfter_ = failAllAfter;
  }
  /// Refuse any allocation that would bring the live bytes above `bytes`.
  void capLiveBytes(uint64_t bytes) { cap_ = bytes; }

  uint64_t allocations() const { return allocations_; }
  uint64_t liveBlocks() const { return live_.size(); }
  uint64_t liveBytes() const { return liveBytes_; }
  uint64_t peakBytes() const { return peakBytes_; }
  uint64_t badFrees() const { return badFrees_; }
  /// The largest size asked for, whether or not it was granted.
  uint32_t largestRequest() const { return largestRequest_; }
  /// Size of the live block at `block`; 0 when it is not one this allocator
  /// handed out and has not taken back.
  uint32_t blockSize(const void* block) const {
    const auto it = live_.find(const_cast<void*>(block));
    return it != live_.end() ? it->second : 0;
  }
  bool failed() const { return failed_; }

 private:
  std::unordered_map<void*, uint32_t> live_;
  uint64_t allocations_ = 0;
  uint64_t liveBytes_ = 0;
  uint64_t peakBytes_ = 0;
  uint64_t badFrees_ = 0;
  uint32_t largestRequest_ = 0;
  uint64_t failAt_ = 0;
  bool failAllAfter_ = false;
  uint64_t cap_ = UINT64_MAX;
  bool failed_ = false;
};

}  // namespace ykdec::test
