// match_finder.h: finds earlier occurrences of the bytes at a position.
//
// Every position is inserted once, in order, either by find() (which also
// reports the matches that start there) or by skip(). Two kinds serve the
// levels:
//  - hash chains (the faster levels): the last position of each 2-byte
//    value, the last position of each 3-byte hash, and the 16 most recent
//    positions of each 5-byte hash kept together in a row, newest first, of
//    which at most `depth` (up to 16) are compared (a quarter of the rest
//    once half the nice length is reached);
//  - binary trees (the tighter levels): the positions of each 4-byte hash
//    kept as a binary search tree ordered by the bytes that follow them, so
//    a search visits only candidates that share ever longer prefixes and
//    finds the longest matches of every length class in `depth` steps; the
//    2- and 3-byte heads still find close short matches.
// Both are cyclic over the window, so back distances stay below the window
// size, and both read only bytes of the InputWindow from the window size
// behind the position to the window's end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "encoder/input_window.h"

namespace ykdec::tools {

struct MatchCandidate {
  uint32_t length;
  uint32_t backDistance;  // 1 = previous byte
};

/// Number of equal leading bytes of a and b, at most `limit`. Forced
/// inline: the parsers and finders call it in their inner loops, mostly
/// for a few bytes, and gcc left it out of line.
[[gnu::always_inline]] inline uint32_t commonPrefixLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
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

/// Most matches find() reports for one position (one per length).
inline constexpr uint32_t MATCH_FINDER_MAX_RESULTS = 274;
/// Longest match reported (the longest the format codes).
inline constexpr uint32_t MATCH_FINDER_MAX_LENGTH = 273;

struct MatchFinderConfig {
  /// Back distances below 2^windowLog (16..30) are searched.
  uint32_t windowLog = 18;
  /// Chain candidates (at most 16) or tree steps per search.
  uint32_t depth = 8;
  /// A search stops at a match this long.
  uint32_t niceLength = 32;
  bool binaryTree = false;
  /// Also look up (and keep) the latest position of each 2-byte value,
  /// which finds close 2-byte matches the 3- and 4-byte heads cannot.
  bool twoByteHead = true;
  /// The input's size when known in advance (0 if not): the window and the
  /// tables shrink to fit a small input.
  uint64_t sizeHint = 0;
};

class MatchFinder {
 public:
  virtual ~MatchFinder() = default;
  /// Inserts `pos` (the next position not yet inserted) and stores in `out`
  /// its matches of length 2 or more, each longer than the one before, up
  /// to 273 bytes, the nice length (binary trees) and the window's end.
  /// Returns their number.
  virtual uint32_t find(uint32_t pos, MatchCandidate* out) = 0;
  /// Inserts `pos` without reporting matches.
  virtual void skip(uint32_t pos) = 0;
  /// Goes on into `next`, a window over the same bytes and positions whose
  /// start is the end of the window this finder last served (which may be
  /// gone), as a finder made for `next` would be once it has learnt next's
  /// history; false (and unchanged) for a kind that cannot. Spares learning
  /// the history again for the segment after the one just parsed.
  virtual bool carryOver(const InputWindow& next) {
    (void)next;
    return false;
  }
};

/// The window size that `config` gives (2^windowLog, shrunk to the size
/// hint); callers keep this many bytes behind the parse position.
uint32_t matchFinderWindowSize(const MatchFinderConfig& config);
/// Bytes of tables that a finder of `config` allocates.
uint64_t matchFinderMemory(const MatchFinderConfig& config);

std::unique_ptr<MatchFinder> makeMatchFinder(const InputWindow& window,
                                             const MatchFinderConfig& config);

}  // namespace ykdec::tools
