// match_finder.h: hash-chain match finder over a whole input buffer.
//
// Every position is inserted once, in order, either by find() (which also
// reports the matches that start there) or by skip(). Candidates come from
// three tables: the last position of each 2-byte value (direct index), the
// last position of each 3-byte hash, and a chain through all earlier
// positions of each 4-byte hash, followed for at most `chainDepth` links
// (a quarter of the rest once a match of half the nice length is found).
// The chain array is cyclic over the window, so distances stay below
// 2^windowLog and memory is 4 bytes per window position (at most the input
// size rounded up) plus the fixed tables.
#pragma once

#include <cstdint>
#include <vector>

namespace ykdec::tools {

struct MatchCandidate {
  uint32_t length;
  uint32_t backDistance;  // 1 = previous byte
};

/// Number of equal leading bytes of a and b, at most `limit`.
uint32_t commonPrefixLength(const uint8_t* a, const uint8_t* b, uint32_t limit);

/// Most matches find() reports for one position (one per length).
inline constexpr uint32_t MATCH_FINDER_MAX_RESULTS = 274;

class MatchFinder {
 public:
  MatchFinder(const uint8_t* data, uint32_t size, uint32_t windowLog, uint32_t chainDepth,
              uint32_t niceLength);

  /// Inserts `pos` (the next position not yet inserted) and stores in `out`
  /// its matches of length 2 or more, each longer than the one before, up to
  /// 273 bytes and the end of the data. Returns their number.
  uint32_t find(uint32_t pos, MatchCandidate* out);
  /// Inserts `pos` without searching.
  void skip(uint32_t pos);

 private:
  void insert(uint32_t pos, uint32_t h2, uint32_t h3, uint32_t h4);

  const uint8_t* data_;
  uint32_t size_;
  uint32_t windowMask_;
  uint32_t windowSize_;
  uint32_t chainDepth_;
  uint32_t niceLength_;
  uint32_t hash4Bits_;
  std::vector<uint32_t> head2_;  // position + 1, 0 for none
  std::vector<uint32_t> head3_;
  std::vector<uint32_t> head4_;
  std::vector<uint32_t> chain_;  // previous position + 1 with the same 4-byte hash
};

}  // namespace ykdec::tools
