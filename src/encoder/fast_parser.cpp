// fast_parser.cpp: greedy (optionally one-step lazy) parse over a hash
// table of small buckets of recent positions.
//
// Each option is judged by its saving: the estimated bits of the literals
// it replaces less its own estimated bits. A match must save something to
// be taken, so a short match at a far distance, which costs more than its
// literals and decodes slowly, stays literals.
#include "encoder/fast_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "encoder/match_finder.h"

namespace ykdec::tools {

namespace {

/// Bytes hashed, hence the shortest new-distance match found.
constexpr uint32_t HASHED_BYTES = 4;
/// After this many searched positions in a row without a match, the parse
/// steps over one more position per search, and so on.
constexpr uint32_t MISS_SHIFT = 5;
/// A match up to this long inserts every position it covers; a longer one
/// only its first and last INSERTED_AT_ENDS.
constexpr uint32_t FULLY_INSERTED_LENGTH = 32;
constexpr uint32_t INSERTED_AT_ENDS = 4;

// Estimated costs in 1/256 bit.
constexpr int32_t BIT = 1 << RE_PRICE_SHIFT;
// A literal is priced above its typical 5 to 6 bits: a match that merely
// breaks even in size still decodes faster than the literals it replaces.
constexpr int32_t LITERAL_COST = 13 * BIT / 2;
/// Repeat of recent[0]; each later index costs a bit more.
constexpr int32_t REPEAT_HEAD_COST = 3 * BIT;
constexpr int32_t MATCH_HEAD_COST = 2 * BIT;
/// The distance slot; the extra bits come on top.
constexpr int32_t SLOT_COST = 5 * BIT;

int32_t lengthCost(uint32_t length) {
  return (length < 10 ? 4 : length < 18 ? 5 : 10) * BIT;
}

// The slot codes the top two bits of distance - 1; the rest follow.
int32_t distanceCost(uint32_t backDistance) {
  const uint32_t value = backDistance - 1;
  const int32_t bits = 32 - std::countl_zero(value);
  return SLOT_COST + std::max(0, bits - 2) * BIT;
}


uint16_t load16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

struct Option {
  uint32_t length = 0;  // 0: no match here
  uint32_t backDistance = 0;  // the recent distance's index for a repeat
  bool repeat = false;
  int32_t saving = 0;
};

// WAYS is the bucket width when it is fixed at compile time (the levels'
// widths: the bucket's moves and searches unroll), 0 when it is not.
template <uint32_t WAYS>
class FastParser {
 public:
  FastParser(RcmSymbolCoder& coder, InputWindow& window, const FastParseConfig& config,
             const std::function<void(uint64_t)>& progress)
      : coder_(coder), window_(window), positionMask_(config.windowSize - 1),
        bucketShift_(64 - config.hashLog), ways_(WAYS != 0 ? WAYS : std::clamp(config.ways, 1u, 16u)),
        nice_(config.niceLength), lazy_(config.lazy), progress_(progress),
        table_(size_t{ways_} << config.hashLog, 0) {}

  uint32_t run() {
    uint32_t pos = window_.start();
    uint64_t nextReport = uint64_t{pos} + PARSE_PROGRESS_STEP;
    // A part of a larger input first learns the bytes before it.
    for (uint32_t p = window_.learnFrom(); p < pos && window_.end() - p >= HASHED_BYTES; ++p) {
      insert(p, slotOf(load32(at(p))));
    }
    uint32_t misses = 0;
    Option pending;  // the lazy step's search at pos, when it was made
    bool searched = false;
    for (;;) {
      window_.prepare(pos);
      const uint32_t available = window_.available(pos);
      if (available == 0) break;
      end_ = window_.end();
      if (pos >= nextReport && progress_) [[unlikely]] {
        progress_(pos);
        nextReport = pos + PARSE_PROGRESS_STEP;
      }
      if (available < HASHED_BYTES) {
        literal(pos++);
        continue;
      }
      const Option here = searched ? pending : search(pos);
      searched = false;
      if (here.length == 0) {
        // Incompressible stretches are crossed in growing steps.
        const uint32_t step = std::min(1 + (++misses >> MISS_SHIFT), available);
        for (uint32_t i = 0; i < step; ++i) literal(pos + i);
        pos += step;
        continue;
      }
      misses = 0;
      uint32_t inserted = pos + 1;
      if (lazy_ && here.length < nice_ && available > HASHED_BYTES) {
        const Option next = search(pos + 1);
        inserted = pos + 2;
        if (next.saving > here.saving) {
          literal(pos++);
          pending = next;
          searched = true;
          continue;
        }
      }
      // The next search's bucket is fetched while the match is coded.
      if (pos + here.length + HASHED_BYTES <= end_) prefetchBucket(pos + here.length);
      emit(pos, here);
      insertRange(inserted, pos + here.length);
      pos += here.length;
    }
    return pos;
  }

 private:
  uint32_t ways() const { return WAYS != 0 ? WAYS : ways_; }
  const uint8_t* at(uint32_t p) const { return window_.at(p); }
  uint8_t byteAt(uint32_t p) const { return window_.byteAt(p); }
  uint32_t limitAt(uint32_t p) const { return std::min(end_ - p, RCM_ENC_MAX_MATCH); }

  // An entry holds a position modulo the window in its low bits and, in
  // the bits above, a tag from the same hash: a candidate whose tag differs
  // cannot match and is passed over without reading its bytes (a cache
  // miss in a wide window). The bucket comes from the hash's top bits, the
  // tag from the top of its low word, which all four bytes reach.
  struct Slot {
    uint32_t* bucket;
    uint32_t tag;
  };
  Slot slotOf(uint32_t hashedBytes) {
    const uint64_t hash = hashedBytes * uint64_t{0x9E3779B97F4A7C15};
    return Slot{table_.data() + static_cast<size_t>(hash >> bucketShift_) * ways(),
                static_cast<uint32_t>(hash) & ~positionMask_};
  }

  void prefetchBucket(uint32_t p) { __builtin_prefetch(slotOf(load32(at(p))).bucket); }

  // Pushes p in front of the bucket's entries, the oldest falling out; an
  // even number of entries moves as 8-byte words.
  void insert(uint32_t p, const Slot& slot) {
    const uint32_t entry = slot.tag | (p & positionMask_);
    if (ways() % 2 == 0) {
      uint64_t carry = entry;
      for (uint32_t w = 0; w < ways(); w += 2) {
        uint64_t pair;
        std::memcpy(&pair, slot.bucket + w, sizeof pair);
        const uint64_t moved = pair << 32 | carry;
        std::memcpy(slot.bucket + w, &moved, sizeof moved);
        carry = pair >> 32;
      }
      return;
    }
    for (uint32_t w = ways() - 1; w > 0; --w) slot.bucket[w] = slot.bucket[w - 1];
    slot.bucket[0] = entry;
  }

  // Inserts positions from..to-1 (those with four bytes readable), all of
  // them for a short range, the ends of a long one.
  void insertRange(uint32_t from, uint32_t to) {
    to = std::min(to, end_ - HASHED_BYTES + 1);
    if (from >= to) return;
    if (to - from > FULLY_INSERTED_LENGTH) {
      for (uint32_t p = from; p < from + INSERTED_AT_ENDS; ++p) insert(p, slotOf(load32(at(p))));
      from = to - INSERTED_AT_ENDS;
    }
    for (uint32_t p = from; p < to; ++p) insert(p, slotOf(load32(at(p))));
  }

  // Whether `a` and `b` may share more than `length` bytes (of `limit`).
  static bool mayBeLonger(const uint8_t* a, const uint8_t* b, uint32_t length, uint32_t limit) {
    return length < limit && a[length] == b[length];
  }

  // The best option at p (at least four bytes readable), inserting p.
  Option search(uint32_t p) {
    const uint32_t limit = limitAt(p);
    const uint8_t* here = at(p);
    Option best;
    // Each recent distance was at most the position it was coded at, so
    // they reach before the input only at position 0 (where all are 1).
    const std::array<uint32_t, 4> recent = coder_.recent();
    const uint16_t head = load16(here);
    for (uint32_t i = 0; i < 4 && p != 0; ++i) {
      const uint32_t back = recent[i];
      if (load16(here - back) != head) continue;
      // A later recent distance costs more: it must be longer to be better.
      if (best.length != 0 && !mayBeLonger(here, here - back, best.length, limit)) continue;
      const uint32_t length = commonPrefixLength(here, here - back, limit);
      const int32_t saving = static_cast<int32_t>(length) * LITERAL_COST - REPEAT_HEAD_COST -
                             static_cast<int32_t>(i) * BIT - lengthCost(length);
      if (saving > best.saving) best = Option{length, i, true, saving};
    }
    const uint32_t hashed = load32(here);
    const Slot slot = slotOf(hashed);
    // After a literal the next search is at p + 1: its bucket is fetched
    // while this one is searched (four bytes there are readable, since a
    // search sees at least the longest match ahead, or it is the input's
    // last four bytes and the fetch is skipped).
    if (limit > HASHED_BYTES) prefetchBucket(p + 1);
    if (best.length < nice_) {
      for (uint32_t w = 0; w < ways(); ++w) {
        const uint32_t entry = slot.bucket[w];
        if ((entry & ~positionMask_) != slot.tag) continue;
        // An empty entry, or one older than the window, may point anywhere
        // in it (or before the input): the bytes decide.
        const uint32_t distance = (p - entry) & positionMask_;
        if (distance == 0 || distance > p || distance == recent[0]) continue;
        const uint32_t candidate = p - distance;
        if (load32(at(candidate)) != hashed) continue;
        // Entries come nearest first, and a farther match costs more: it
        // must be longer to be better.
        if (!mayBeLonger(here, at(candidate), best.length, limit)) continue;
        const uint32_t length =
            HASHED_BYTES + commonPrefixLength(here + HASHED_BYTES, at(candidate) + HASHED_BYTES,
                                              limit - HASHED_BYTES);
        const int32_t saving = static_cast<int32_t>(length) * LITERAL_COST - MATCH_HEAD_COST -
                               lengthCost(length) - distanceCost(distance);
        if (saving > best.saving) best = Option{length, distance, false, saving};
      }
    }
    insert(p, slot);
    return best;
  }

  void literal(uint32_t p) {
    const uint32_t back = coder_.recent()[0];
    coder_.literal(p, p == 0 ? 0 : byteAt(p - 1), back <= p ? byteAt(p - back) : 0, byteAt(p));
  }

  void emit(uint32_t p, const Option& option) {
    if (option.repeat) {
      coder_.repeat(p, option.backDistance, option.length);
    } else {
      coder_.match(p, option.backDistance, option.length);
    }
  }

  RcmSymbolCoder& coder_;
  InputWindow& window_;
  uint32_t positionMask_;
  uint32_t bucketShift_;
  uint32_t ways_;
  uint32_t nice_;
  bool lazy_;
  const std::function<void(uint64_t)>& progress_;
  uint32_t end_ = 0;  // end of the window's readable bytes
  std::vector<uint32_t> table_;
};

}  // namespace

uint32_t fastParse(RcmSymbolCoder& coder, InputWindow& window, const FastParseConfig& config,
                   const std::function<void(uint64_t)>& progress) {
  switch (config.ways) {
    case 4:
      return FastParser<4>(coder, window, config, progress).run();
    case 8:
      return FastParser<8>(coder, window, config, progress).run();
    default:
      return FastParser<0>(coder, window, config, progress).run();
  }
}

uint32_t fastParseLookahead() { return 2 * RCM_ENC_MAX_MATCH + 8; }

uint64_t fastParseMemory(const FastParseConfig& config) {
  return uint64_t{4} * std::clamp(config.ways, 1u, 16u) << config.hashLog;
}

}  // namespace ykdec::tools
