// lz_parser.h: turns input bytes into RCM symbols.
//
// lzParse walks the input once, asks the match finder for matches, checks
// the four recent distances, and codes each chosen symbol through the given
// RcmSymbolCoder, whose models also price the choices. Two parsers share
// this entry: a greedy parse with one step of lazy evaluation, and a
// price-based parse that finds the cheapest path through a window of
// positions (RcmEncodeOptions::optimal).
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/rcm_encoder.h"

namespace ykdec::tools {

/// Codes all `size` bytes of `data` through `coder`; returns the output
/// position reached (size).
uint32_t lzParse(RcmSymbolCoder& coder, const uint8_t* data, size_t size,
                 const RcmEncodeOptions& options);

}  // namespace ykdec::tools
