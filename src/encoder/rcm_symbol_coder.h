// rcm_symbol_coder.h: codes RCM symbols with the decoder's models and contexts.
//
// RcmSymbolCoder owns the probability array, the state machine, the four
// recent distances and the range encoder of one stream, and writes each
// symbol with exactly the bits, in exactly the order, that rcmDecode reads
// them. It does not keep the output: each call is given the output position
// and, for literals, the two earlier bytes their bits depend on (the
// previous byte and the guide byte at recent[0]), so the LZ parsers code
// straight from their input window while RcmSymbolWriter keeps an output of
// its own.
//
// Beside the coding calls it prices symbols against the current models
// (1/256 bit units) for the parsers, for any state a parse path may be in;
// pricing never changes any state.
//
// Nothing here checks that a symbol is decodable (a distance beyond the
// output, a repeat at position 0): callers that want that check do it.
#pragma once

#include <array>
#include <bit>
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

/// The decoder's state transitions; states 7 and up code guided literals.
inline uint32_t rcmStateAfterLiteral(uint32_t state) {
  return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}
inline uint32_t rcmStateAfterMatch(uint32_t state) { return state < 7 ? 7 : 10; }
inline uint32_t rcmStateAfterRepeat(uint32_t state) { return state < 7 ? 8 : 11; }
inline uint32_t rcmStateAfterShortRepeat(uint32_t state) { return state < 7 ? 9 : 11; }
inline bool rcmStateGuidesLiterals(uint32_t state) { return state >= 7; }

/// The slot that codes distance value `value` (back distance - 1): the
/// value itself below 4, else twice its top bit's index plus the bit below.
inline uint32_t rcmDistanceSlot(uint32_t value) {
  if (value < 4) return value;
  const uint32_t top = 31 - static_cast<uint32_t>(std::countl_zero(value));
  return 2 * top + ((value >> (top - 1)) & 1);
}
/// The distance models' length class (0..3) of length symbol (length - 2).
inline uint32_t rcmLengthClass(uint32_t lenSymbol) { return lenSymbol < 4 ? lenSymbol : 3; }

/// One coded symbol as a later coder restates it: a run of `length`
/// literals (backDistance 0), or `length` bytes copied from `backDistance`
/// back (a single byte: the single-byte repeat). A copy also keeps how it
/// was coded, a new-distance match or a repeat of which recent index, so
/// that a coder whose recent distances are the same codes it the same way.
struct RcmLoggedSymbol {
  uint32_t length;  // literals: the run; copies: the length, and the kind above bit 16
  uint32_t backDistance;

  static constexpr uint32_t REPEAT_BIT = 1u << 16;
  static constexpr uint32_t INDEX_SHIFT = 17;
  static RcmLoggedSymbol match(uint32_t length, uint32_t backDistance) {
    return {length, backDistance};
  }
  static RcmLoggedSymbol repeat(uint32_t index, uint32_t length, uint32_t backDistance) {
    return {length | REPEAT_BIT | index << INDEX_SHIFT, backDistance};
  }
  uint32_t copyLength() const { return length & (REPEAT_BIT - 1); }
  bool isRepeat() const { return (length & REPEAT_BIT) != 0; }
  uint32_t repeatIndex() const { return length >> INDEX_SHIFT; }
};

class RcmSymbolCoder {
 public:
  /// `propByte` must be below 225; any other value aborts the process.
  explicit RcmSymbolCoder(uint8_t propByte);

  /// Literal `byte` at output position `pos`; `prevByte` is the byte before
  /// it (0 at position 0) and `guideByte` the byte recent[0] back, read only
  /// in the states after a match.
  void literal(uint32_t pos, uint8_t prevByte, uint8_t guideByte, uint8_t byte);
  /// New-distance match with back distance `backDistance` (1 = previous
  /// byte) and `length` 2..273. Back distance 0 codes the end marker.
  void match(uint32_t pos, uint32_t backDistance, uint32_t length);
  /// Repeat of recent[index] (0..3) with `length` 2..273.
  void repeat(uint32_t pos, uint32_t index, uint32_t length);
  /// Single-byte repeat of recent[0].
  void shortRepeat(uint32_t pos);
  /// The end marker (a new-distance match of distance value 0xFFFFFFFF).
  void endMarker(uint32_t pos) { match(pos, 0, RCM_ENC_MIN_MATCH); }

  /// The largest back distance that a match or repeat coded so far copies
  /// from (0 while there is none): what a reader's history must hold.
  uint32_t maxDistance() const { return maxDistance_; }

  /// Flushes and returns the packed stream.
  std::vector<uint8_t> finish() { return encoder_.finish(); }

  // Prices in 1/256 bit of a symbol coded now in `state` at `pos`. A whole
  // repeat is repeatHeadPrice + repeatLengthPrice, a whole new-distance
  // match matchHeadPrice + matchLengthPrice + distancePrice; the parts let a
  // parser price many lengths of one option cheaply.
  uint32_t literalPrice(uint32_t state, uint32_t pos, uint8_t prevByte, uint8_t guideByte,
                        uint8_t byte) const;
  uint32_t shortRepeatPrice(uint32_t state, uint32_t pos) const;
  uint32_t repeatHeadPrice(uint32_t state, uint32_t pos, uint32_t index) const;
  uint32_t matchHeadPrice(uint32_t state, uint32_t pos) const;
  uint32_t repeatLengthPrice(uint32_t pos, uint32_t length) const {
    return lengthPrice(REPEAT_LEN_AT, pos, length - RCM_ENC_MIN_MATCH);
  }
  uint32_t matchLengthPrice(uint32_t pos, uint32_t length) const {
    return lengthPrice(MATCH_LEN_AT, pos, length - RCM_ENC_MIN_MATCH);
  }
  /// Price of the distance of a new-distance match of `length` bytes.
  uint32_t distancePrice(uint32_t backDistance, uint32_t length) const {
    return distanceValuePrice(backDistance - 1, length - RCM_ENC_MIN_MATCH);
  }
  uint32_t repeatPrice(uint32_t state, uint32_t pos, uint32_t index, uint32_t length) const {
    return repeatHeadPrice(state, pos, index) + repeatLengthPrice(pos, length);
  }
  uint32_t matchPrice(uint32_t state, uint32_t pos, uint32_t backDistance, uint32_t length) const {
    return matchHeadPrice(state, pos) + matchLengthPrice(pos, length) +
           distancePrice(backDistance, length);
  }
  /// Parts of distancePrice for tables: the slot of a distance class (0..3,
  /// from the length), and the price of the 4 lowest bits of a far distance.
  uint32_t slotPrice(uint32_t lenClass, uint32_t slot) const;
  uint32_t lowBitsPrice(uint32_t lowBits) const;
  /// The same prices for whole tables at once, for the parsers' price
  /// tables: matchLengthPrice (repeatLengthPrice when `repeat`) of every
  /// length 2..273 at posCtx into out[length - 2]; slotPrice of every slot
  /// of `lenClass` into out[0..63]; and out[value] for every distance value
  /// below 128, the price of its bits below the slot (0 below 4), so that
  /// distancePrice is slot price plus this.
  void lengthPrices(bool repeat, uint32_t posCtx, uint32_t* out) const;
  void slotPrices(uint32_t lenClass, uint32_t* out) const;
  void nearDistanceBitsPrices(uint32_t* out) const;

  /// Also appends every symbol coded from now on to `log` (nullptr: stops).
  void setLog(std::vector<RcmLoggedSymbol>* log) { log_ = log; }

  uint32_t state() const { return state_; }
  const std::array<uint32_t, 4>& recent() const { return recent_; }
  const RcmEncodeProps& props() const { return props_; }
  /// Bytes the stream would have if finished now.
  uint64_t pendingSize() const { return encoder_.pendingSize(); }
  /// Hands the stream's final bytes so far to `sink` (see RangeEncoder).
  template <typename Sink>
  void drain(Sink&& sink) {
    encoder_.drain(sink);
  }

 private:
  // The two length models' first indices: doc/format.md, "Probability layout".
  static constexpr uint32_t MATCH_LEN_AT = 818;
  static constexpr uint32_t REPEAT_LEN_AT = 1332;

  uint32_t posCtx(uint32_t pos) const { return pos & posMask_; }
  uint32_t literalBase(uint32_t pos, uint8_t prevByte) const;
  void encodeLength(RangeEncoder::Coding& coding, uint32_t base, uint32_t pos,
                    uint32_t lenSymbol);
  uint32_t lengthPrice(uint32_t base, uint32_t pos, uint32_t lenSymbol) const;
  void encodeDistance(RangeEncoder::Coding& coding, uint32_t distanceValue, uint32_t lenSymbol);
  uint32_t distanceValuePrice(uint32_t distanceValue, uint32_t lenSymbol) const;

  void logCopy(const RcmLoggedSymbol& copy) {
    if (log_ != nullptr) log_->push_back(copy);
  }

  RcmEncodeProps props_;
  uint32_t posMask_;
  uint32_t litPosMask_;
  uint32_t state_ = 0;
  std::array<uint32_t, 4> recent_ = {1, 1, 1, 1};
  uint32_t maxDistance_ = 0;
  std::vector<uint32_t> probs_;
  RangeEncoder encoder_;
  std::vector<RcmLoggedSymbol>* log_ = nullptr;
};

}  // namespace ykdec::tools
