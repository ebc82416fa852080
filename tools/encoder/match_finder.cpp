// match_finder.cpp: hash chains with 2-, 3- and 4-byte heads.
#include "encoder/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ykdec::tools {

namespace {

constexpr uint32_t HASH3_BITS = 16;
constexpr uint32_t MAX_MATCH = 273;

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t hash3(const uint8_t* p) {
  const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return (v * 2654435761u) >> (32 - HASH3_BITS);
}

}  // namespace

uint32_t commonPrefixLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t len = 0;
  while (len + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    // On a little-endian machine the lowest differing bit is in the first
    // differing byte; elsewhere the byte loop below finds it.
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        return len + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
      }
      break;
    }
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

MatchFinder::MatchFinder(const uint8_t* data, uint32_t size, uint32_t windowLog,
                         uint32_t chainDepth, uint32_t niceLength)
    : data_(data), size_(size), chainDepth_(std::max(chainDepth, 1u)),
      niceLength_(std::clamp(niceLength, 2u, MAX_MATCH)) {
  windowLog = std::clamp(windowLog, 16u, 30u);
  // The chain need not be longer than the input.
  while (windowLog > 16 && (1u << (windowLog - 1)) >= size) --windowLog;
  windowSize_ = 1u << windowLog;
  windowMask_ = windowSize_ - 1;
  // A 4-byte head per 4 positions keeps chains short without a table that
  // outgrows the caches.
  hash4Bits_ = std::clamp(windowLog - 2, 16u, 20u);
  head2_.assign(1u << 16, 0);
  head3_.assign(1u << HASH3_BITS, 0);
  head4_.assign(1u << hash4Bits_, 0);
  chain_.assign(windowSize_, 0);
}

void MatchFinder::insert(uint32_t pos, uint32_t h2, uint32_t h3, uint32_t h4) {
  chain_[pos & windowMask_] = head4_[h4];
  head4_[h4] = pos + 1;
  head3_[h3] = pos + 1;
  head2_[h2] = pos + 1;
}

void MatchFinder::skip(uint32_t pos) {
  if (size_ - pos < 4) return;
  const uint8_t* p = data_ + pos;
  insert(pos, p[0] | (p[1] << 8), hash3(p), (load32(p) * 2654435761u) >> (32 - hash4Bits_));
}

uint32_t MatchFinder::find(uint32_t pos, MatchCandidate* out) {
  const uint32_t avail = size_ - pos;
  if (avail < 4) return 0;
  const uint8_t* p = data_ + pos;
  const uint32_t limit = std::min(avail, MAX_MATCH);
  const uint32_t nice = std::min(niceLength_, limit);
  const uint32_t h2 = p[0] | (p[1] << 8);
  const uint32_t h3 = hash3(p);
  const uint32_t h4 = (load32(p) * 2654435761u) >> (32 - hash4Bits_);

  uint32_t count = 0;
  uint32_t best = 1;
  auto consider = [&](uint32_t candidate) {
    const uint32_t len = commonPrefixLength(p, data_ + candidate, limit);
    if (len > best) {
      best = len;
      out[count++] = MatchCandidate{len, pos - candidate};
    }
  };

  // The 2- and 3-byte heads find close short matches that the 4-byte chain
  // cannot.
  uint32_t c2 = head2_[h2];
  if (c2 != 0 && pos - (c2 - 1) < windowSize_) consider(c2 - 1);
  uint32_t c3 = head3_[h3];
  if (c3 != 0 && c3 != c2 && pos - (c3 - 1) < windowSize_ && best < nice) consider(c3 - 1);

  uint32_t link = head4_[h4];
  // Once a match of half the nice length is in hand, a quarter of the
  // remaining depth is walked: a longer one rarely pays for the misses.
  uint32_t goodLength = nice / 2;
  for (uint32_t depth = chainDepth_; link != 0 && depth != 0 && best < nice; --depth) {
    if (best >= goodLength) {
      depth = (depth + 3) / 4;
      goodLength = UINT32_MAX;
    }
    const uint32_t candidate = link - 1;
    if (pos - candidate >= windowSize_) break;
    // The walk waits on memory: load the next link and start fetching its
    // bytes before comparing this candidate.
    link = chain_[candidate & windowMask_];
    if (link != 0) __builtin_prefetch(data_ + link - 1 + best);
    // Only a candidate that beats the best so far at its last byte matters.
    if (p[best] == data_[candidate + best] && load32(data_ + candidate) == load32(p)) {
      if (candidate + 1 != c2 && candidate + 1 != c3) consider(candidate);
    }
  }
  insert(pos, h2, h3, h4);
  return count;
}

}  // namespace ykdec::tools
