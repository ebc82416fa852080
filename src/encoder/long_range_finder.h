// long_range_finder.h: repeats at any distance inside an input held in memory.
//
// The regular finders reach back one window. LongRangeIndex reaches the whole input at
// a small cost: a rolling hash of the LONG_RANGE_BYTES bytes at each position picks
// anchors by its own value (about one position in 2^anchorLog, the same ones in every
// copy of the same bytes), and a table keeps the first position of each anchor's hash.
// LongRangeFinder wraps a regular finder: at each anchor it looks the hash up and, when
// the earlier bytes are the same for longer than the regular finder's best, adds that
// match to what the regular finder reports. The parser's repeats then carry a long copy
// on past its first match. The index is built once over the whole input before the
// parse, so what it offers depends only on the input (not on segments or threads).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/input_window.h"
#include "encoder/match_finder.h"

namespace ykdec::tools {

/// Bytes hashed at each position: the shortest repeat the index finds. Beyond the
/// regular finders' window a repeat this short still pays: on a mixed system tree, 16
/// bytes with an anchor per 16 positions made the default level's archive 1.1% smaller
/// than 64 bytes with one per 128.
inline constexpr uint32_t LONG_RANGE_BYTES = 16;

class LongRangeIndex {
 public:
  /// Indexes the anchors of `size` bytes at `data` (borrowed for the index's life).
  LongRangeIndex(const uint8_t* data, uint32_t size, uint32_t anchorLog);

  /// Bytes of table an index of `size` bytes allocates.
  static uint64_t memory(uint64_t size, uint32_t anchorLog);

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  /// The hash of the LONG_RANGE_BYTES bytes at p, and of those one position on.
  static uint64_t hashAt(const uint8_t* p);
  static uint64_t roll(uint64_t hash, uint8_t out, uint8_t in) {
    return (hash - out * OUT_FACTOR) * FACTOR + in;
  }
  bool isAnchor(uint64_t hash) const { return (mix(hash) >> anchorShift_) == 0; }
  /// The first position whose bytes have `hash` (an anchor's), or UINT32_MAX.
  uint32_t first(uint64_t hash) const {
    const uint32_t stored = table_[slot(hash)];
    return stored == 0 ? UINT32_MAX : stored - 1;
  }

 private:
  static constexpr uint64_t FACTOR = 0x100000001B3ull;
  static constexpr uint64_t OUT_FACTOR = [] {
    uint64_t f = 1;
    for (uint32_t i = 1; i < LONG_RANGE_BYTES; ++i) f *= FACTOR;
    return f;
  }();
  static uint64_t mix(uint64_t hash) { return hash * 0x9E3779B97F4A7C15ull; }
  uint32_t slot(uint64_t hash) const {
    return static_cast<uint32_t>((mix(hash) >> 8) & slotMask_);
  }

  const uint8_t* data_;
  uint32_t size_;
  uint32_t anchorShift_;
  uint32_t slotMask_ = 0;
  std::vector<uint32_t> table_;  // position + 1 of each slot's first anchor, 0 for none
};

/// `inner` with the index's matches added, each ending at the end of `window` at the latest
/// and each further back than `nearReach` (0: any distance).
std::unique_ptr<MatchFinder> makeLongRangeFinder(std::unique_ptr<MatchFinder> inner,
                                                 const LongRangeIndex& index,
                                                 const InputWindow& window, uint32_t nearReach);

}  // namespace ykdec::tools
