// optimal_parser.h: the price-driven parse of the tighter levels.
//
// From each start position the parser runs a dynamic programme forward over
// up to `span` positions: node i holds the cheapest known way to code the
// input up to start + i, together with the state and the four recent
// distances the decoder would have after it, so that every later option is
// priced exactly as it would be coded on that path. From each reached node
// it offers: the literal (guided by the byte at recent[0] after a match),
// the single-byte repeat, every length of a repeat of each recent distance,
// every length of each match the finder reports (its shortest distance for
// each length class), and three sequences the decoder's states reward: a
// literal then a repeat of recent[0], a match then a literal then a repeat
// of the match's distance, and the same after a repeat. With a cover length,
// positions inside a long option are passed over. The programme stops
// where no option reaches further, where a match of the nice length starts
// (taken whole), or at the span's end; the cheapest path to there is coded,
// which adapts the models, and the length and distance price tables are
// refreshed from them every few hundred symbols.
#pragma once

#include <cstdint>
#include <functional>

#include "encoder/input_window.h"
#include "encoder/match_finder.h"
#include "encoder/rcm_symbol_coder.h"

namespace ykdec::tools {

struct OptimalParseConfig {
  /// Positions a programme may span (the parse's look-ahead).
  uint32_t span = 1024;
  /// A match or repeat this long is taken without weighing alternatives.
  uint32_t niceLength = 64;
  /// Positions inside a repeat or match of at least this many bytes that
  /// an earlier node offers, from the third after its start to its last
  /// byte, are not weighed as starts of their own (0: every position is).
  /// Much faster on repetitive input, for a little size.
  uint32_t coverLength = 0;
};

/// Bytes of input the parser reads beyond its position, so the window must
/// keep at least this many ahead.
uint32_t optimalParseLookahead(const OptimalParseConfig& config);
/// Bytes of the parser's own tables.
uint64_t optimalParseMemory(const OptimalParseConfig& config);

/// Codes the whole input of `window` through `coder`; returns the number of
/// bytes coded. `progress` (may be empty) is called as RcmEncodeOptions
/// describes, except for the final call. With `estimatedPrice`, stores there
/// what the parser expected the coded symbols to cost (1/256 bit), which
/// tells how far its prices are from what the coder spent.
uint32_t optimalParse(RcmSymbolCoder& coder, InputWindow& window, MatchFinder& finder,
                      const OptimalParseConfig& config,
                      const std::function<void(uint64_t)>& progress,
                      uint64_t* estimatedPrice = nullptr);

}  // namespace ykdec::tools
