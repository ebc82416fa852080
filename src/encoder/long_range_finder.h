// long_range_finder.h: repeats at any distance inside an input held in memory.
//
// The regular finders reach back one window. LongRangeIndex reaches the whole input at
// a small cost: a hash of the LONG_RANGE_BYTES bytes at each position picks anchors by
// its own value (about one position in 2^anchorLog, the same ones in every
// copy of the same bytes), and a table keeps the first position of each anchor's hash.
// LongRangeFinder wraps a regular finder: at each anchor it looks the hash up and, when
// the earlier bytes are the same for longer than the regular finder's best, adds that
// match to what the regular finder reports. The parser's repeats then carry a long copy
// on past its first match. The index is built once over the whole input before the
// parse, so what it offers depends only on the input (not on segments or threads).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "encoder/finder_table.h"
#include "encoder/input_window.h"
#include "encoder/match_finder.h"

namespace ykdec::tools {

/// Bytes hashed at each position: the shortest repeat the index finds. Beyond the
/// regular finders' window a repeat this short still pays: on a mixed system tree, 16
/// bytes with an anchor per 16 positions made the default level's archive 1.2% smaller
/// than 64 bytes with one per 128.
inline constexpr uint32_t LONG_RANGE_BYTES = 16;  // two 64-bit words: see hashAt

class LongRangeIndex {
 public:
  /// Indexes the anchors of `size` bytes at `data` (borrowed for the index's life).
  LongRangeIndex(const uint8_t* data, uint32_t size, uint32_t anchorLog);

  /// Bytes of table an index of `size` bytes allocates.
  static uint64_t memory(uint64_t size, uint32_t anchorLog);

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  /// The hash of the LONG_RANGE_BYTES bytes at p: two words, each multiplied on its own,
  /// so that the hashes of consecutive positions do not wait for each other.
  static uint64_t hashAt(const uint8_t* p) {
    uint64_t low, high;
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + 8, 8);
    return low * 0x9E3779B97F4A7C15ull + high * 0xC2B2AE3D27D4EB4Full;
  }
  bool isAnchor(uint64_t hash) const { return (hash >> anchorShift_) == 0; }
  /// The first position whose bytes have `hash` (an anchor's), or UINT32_MAX.
  uint32_t first(uint64_t hash) const {
    const uint32_t stored = table_[slot(hash)];
    return stored == 0 ? UINT32_MAX : stored - 1;
  }

 private:
  // The slot from bits below the anchor test's, which an anchor's hash has all zero.
  uint32_t slot(uint64_t hash) const {
    return static_cast<uint32_t>((hash >> (anchorShift_ - 32)) & slotMask_);
  }

  const uint8_t* data_;
  uint32_t size_;
  uint32_t anchorShift_;
  uint32_t slotMask_ = 0;
  FinderTable table_;  // position + 1 of each slot's first anchor, 0 for none
};

/// `inner` with the index's matches added, each ending at the end of `window` at the latest
/// and each further back than `nearReach` (0: any distance).
std::unique_ptr<MatchFinder> makeLongRangeFinder(std::unique_ptr<MatchFinder> inner,
                                                 const LongRangeIndex& index,
                                                 const InputWindow& window, uint32_t nearReach);

}  // namespace ykdec::tools
