// rcm_symbol_coder.h: codes RCM symbols with the decoder's models and contexts.
//
// RcmSymbolCoder owns the probability array, the state machine, the four
// recent distances and the range encoder of one stream, and writes each
// symbol with exactly the bits, in exactly the order, that rcmDecode reads
// them. It does not keep the output: each call is given the output position
// and, where the symbol's bits depend on earlier bytes (literals), the bytes
// produced so far, so the LZ parser codes straight from its input while
// RcmSymbolWriter keeps an output of its own.
//
// Beside the coding calls it prices symbols against the current models
// (1/16 bit units) for the parser; pricing never changes any state.
//
// Nothing here checks that a symbol is decodable (a distance beyond the
// output, a repeat at position 0): callers that want that check do it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "encoder/range_encoder.h"

namespace ykdec::tools {

/// Probability-array layout and limits shared with the decoder.
inline constexpr uint32_t RCM_ENC_PROPS_LIMIT = 225;
inline constexpr uint32_t RCM_ENC_MIN_MATCH = 2;
inline constexpr uint32_t RCM_ENC_MAX_MATCH = 273;
inline constexpr uint32_t RCM_ENC_STATE_COUNT = 12;
inline constexpr uint32_t RCM_ENC_END_MARKER = 0xFFFFFFFFu;

/// The three context widths that one property byte selects.
struct RcmEncodeProps {
  uint32_t litCtxBits;  // 0..8
  uint32_t litPosBits;  // 0..4
  uint32_t posBits;     // 0..4
};

/// Splits a property byte (below 225) into its three widths.
RcmEncodeProps rcmSplitPropByte(uint8_t propByte);

class RcmSymbolCoder {
 public:
  /// `propByte` must be below 225; any other value aborts the process.
  explicit RcmSymbolCoder(uint8_t propByte);

  /// Literal `byte` at output position `pos`; `history` holds the `pos`
  /// bytes produced before it (read only at pos - 1 and, after a match, at
  /// pos - recent[0]; a guide position outside the history reads as 0).
  void literal(const uint8_t* history, uint32_t pos, uint8_t byte);
  /// New-distance match with back distance `backDistance` (1 = previous
  /// byte) and `length` 2..273. Back distance 0 codes the end marker.
  void match(uint32_t pos, uint32_t backDistance, uint32_t length);
  /// Repeat of recent[index] (0..3) with `length` 2..273.
  void repeat(uint32_t pos, uint32_t index, uint32_t length);
  /// Single-byte repeat of recent[0].
  void shortRepeat(uint32_t pos);
  /// The end marker (a new-distance match of distance value 0xFFFFFFFF).
  void endMarker(uint32_t pos) { match(pos, 0, RCM_ENC_MIN_MATCH); }

  /// Flushes and returns the packed stream.
  std::vector<uint8_t> finish() { return encoder_.finish(); }

  // Prices in 1/16 bit of the symbol that the matching call would code now.
  uint32_t literalPrice(const uint8_t* history, uint32_t pos, uint8_t byte) const;
  uint32_t shortRepeatPrice(uint32_t pos) const;
  uint32_t repeatPrice(uint32_t pos, uint32_t index, uint32_t length) const;
  uint32_t matchPrice(uint32_t pos, uint32_t backDistance, uint32_t length) const;

  uint32_t state() const { return state_; }
  const std::array<uint32_t, 4>& recent() const { return recent_; }
  const RcmEncodeProps& props() const { return props_; }
  /// Bytes the stream would have if finished now.
  uint64_t pendingSize() const { return encoder_.pendingSize(); }

 private:
  uint32_t posCtx(uint32_t pos) const { return pos & posMask_; }
  uint32_t literalBase(const uint8_t* history, uint32_t pos) const;
  uint8_t guideByte(const uint8_t* history, uint32_t pos) const;
  void encodeLength(uint32_t base, uint32_t pos, uint32_t lenSymbol);
  uint32_t lengthPrice(uint32_t base, uint32_t pos, uint32_t lenSymbol) const;
  void encodeDistance(uint32_t distanceValue, uint32_t lenSymbol);
  uint32_t distancePrice(uint32_t distanceValue, uint32_t lenSymbol) const;

  RcmEncodeProps props_;
  uint32_t posMask_;
  uint32_t litPosMask_;
  uint32_t state_ = 0;
  std::array<uint32_t, 4> recent_ = {1, 1, 1, 1};
  std::vector<uint32_t> probs_;
  RangeEncoder encoder_;
};

}  // namespace ykdec::tools
