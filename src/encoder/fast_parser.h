// fast_parser.h: the greedy parse of the fastest levels.
//
// fastParse finds matches through a table of its own: 2^hashLog buckets,
// each holding the last `ways` positions whose next four bytes hash there.
// At every searched position it checks the most recent distance first (a
// repeat costs little to code and to decode), then the bucket, and takes
// the cheaper of the two by fixed estimates, or a literal when neither pays
// for its distance. With `lazy` set it first looks one position further and
// codes a literal instead when the match there is worth more. Stretches
// without matches are searched ever more sparsely, and long matches insert
// only their first and last positions.
#pragma once

#include <cstdint>
#include <functional>

#include "encoder/input_window.h"
#include "encoder/rcm_symbol_coder.h"

namespace ykdec::tools {

struct FastParseConfig {
  /// Back distances stay below this power of two (the window the input
  /// keeps behind), 2^16 to 2^30.
  uint32_t windowSize = 1u << 19;
  /// The table has 2^hashLog buckets.
  uint32_t hashLog = 16;
  /// Positions per bucket, 1 to 16.
  uint32_t ways = 1;
  /// A match at least this long is taken without the lazy step.
  uint32_t niceLength = 32;
  /// One step of lazy evaluation before each match shorter than niceLength.
  bool lazy = false;
};

/// Codes the whole input of `window` through `coder`; returns the number of
/// bytes coded. Calls `progress` with the bytes done at least every MiB,
/// except at the end.
uint32_t fastParse(RcmSymbolCoder& coder, InputWindow& window, const FastParseConfig& config,
                   const std::function<void(uint64_t)>& progress);
/// Bytes the fast parse reads beyond its position.
uint32_t fastParseLookahead();
/// Bytes of table the fast parse allocates for `config`.
uint64_t fastParseMemory(const FastParseConfig& config);

}  // namespace ykdec::tools
