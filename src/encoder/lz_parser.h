// lz_parser.h: the lazy parse over the match finder, for options that turn
// the price-driven parse off (no level takes it; see fast_parser.h).
//
// lazyParse walks the input once, asks the match finder for matches, checks
// the four recent distances, and codes each chosen symbol through the given
// RcmSymbolCoder: greedy, with up to two steps of lazy evaluation, each
// choice weighed by the coder's present prices or, with
// RcmEncodeOptions::optimal off, by fixed estimates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/input_window.h"
#include "encoder/match_finder.h"
#include "encoder/rcm_encoder.h"

namespace ykdec::tools {

/// Codes the whole input of `window` through `coder`; returns the number of
/// bytes coded. Calls options.progress as it describes, except the final call.
uint32_t lazyParse(RcmSymbolCoder& coder, InputWindow& window, MatchFinder& finder,
                   const RcmEncodeOptions& options);
/// Bytes the lazy parse reads beyond its position.
uint32_t lazyParseLookahead();

}  // namespace ykdec::tools
