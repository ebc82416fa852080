// long_range_finder.cpp: the anchor index and the finder that adds its matches.
#include "encoder/long_range_finder.h"

#include <algorithm>
#include <bit>

namespace ykdec::tools {

namespace {

// A quarter to half a slot per anchor: 6 to 12% of the input at one anchor per 16 bytes.
// Anchors that share a slot keep the first; on a mixed system tree twice the anchors in
// the same table found more than the same anchors in a table twice the size.
uint32_t slotBits(uint64_t size, uint32_t anchorLog) {
  const uint64_t anchors = (size >> anchorLog) + 1;
  const uint32_t bits = static_cast<uint32_t>(std::bit_width(anchors));
  return std::clamp(bits, 12u, 32u) - 2;
}

class LongRangeFinder final : public MatchFinder {
 public:
  LongRangeFinder(std::unique_ptr<MatchFinder> inner, const LongRangeIndex& index,
                  const InputWindow& window, uint32_t nearReach)
      : inner_(std::move(inner)), index_(index), window_(&window), nearReach_(nearReach) {}

  uint32_t find(uint32_t pos, MatchCandidate* out) override {
    uint32_t count = inner_->find(pos, out);
    if (index_.size() - pos < LONG_RANGE_BYTES) return count;
    const uint8_t* data = index_.data();
    const uint64_t hash = LongRangeIndex::hashAt(data + pos);
    if (!index_.isAnchor(hash)) return count;
    const uint32_t earlier = index_.first(hash);
    if (earlier >= pos || pos - earlier <= nearReach_) return count;
    const uint32_t limit = std::min(window_->end() - pos, MATCH_FINDER_MAX_LENGTH);
    const uint32_t length = commonPrefixLength(data + pos, data + earlier, limit);
    const uint32_t best = count == 0 ? 1 : out[count - 1].length;
    if (length > best) out[count++] = MatchCandidate{length, pos - earlier};
    return count;
  }

  void skip(uint32_t pos) override { inner_->skip(pos); }

  // The index does not change; only the regular finder has history to go on with.
  bool carryOver(const InputWindow& next) override {
    if (!inner_->carryOver(next)) return false;
    window_ = &next;
    return true;
  }

 private:
  std::unique_ptr<MatchFinder> inner_;
  const LongRangeIndex& index_;
  const InputWindow* window_;
  uint32_t nearReach_;  // copies this near are left to the regular finder
};

}  // namespace

uint64_t LongRangeIndex::memory(uint64_t size, uint32_t anchorLog) {
  return sizeof(uint32_t) << slotBits(size, anchorLog);
}

LongRangeIndex::LongRangeIndex(const uint8_t* data, uint32_t size, uint32_t anchorLog)
    : data_(data), size_(size), anchorShift_(64 - std::clamp(anchorLog, 1u, 20u)) {
  const uint32_t bits = slotBits(size, anchorLog);
  slotMask_ = (1u << bits) - 1;
  table_ = FinderTable(size_t{1} << bits);
  if (size < LONG_RANGE_BYTES) return;
  for (uint32_t pos = 0; pos <= size - LONG_RANGE_BYTES; ++pos) {
    const uint64_t hash = hashAt(data + pos);
    if (isAnchor(hash)) {
      uint32_t& stored = table_[slot(hash)];
      if (stored == 0) stored = pos + 1;
    }
  }
}

std::unique_ptr<MatchFinder> makeLongRangeFinder(std::unique_ptr<MatchFinder> inner,
                                                 const LongRangeIndex& index,
                                                 const InputWindow& window,
                                                 uint32_t nearReach) {
  return std::make_unique<LongRangeFinder>(std::move(inner), index, window, nearReach);
}

}  // namespace ykdec::tools
