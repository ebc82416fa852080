// range_encoder.h: the binary range encoder, the inverse of codec/range_decoder.
//
// The encoder keeps the low end of the interval in 64 bits so that a carry
// out of bit 32 can still ripple into bytes already decided: the byte about
// to be written waits in `cache_`, followed by `cacheSize_ - 1` bytes of 0xFF
// that a carry would turn into 0x00. The first byte of every stream is that
// initial cache of 0, which the decoder shifts out unseen.
//
// The encoder normalises after each decision while the decoder widens before
// each one, so the decoder's final widening (the one its end step performs)
// matches the encoder's last normalisation; finish() then writes out the
// waiting bytes and those of `low`, giving a stream of exactly
// (5 + normalisations) bytes: the decoder's 5 start bytes plus one per
// widening, its last one included.
//
// Bit probabilities are the decoder's: 11-bit values in u32 elements, 1024 at
// the start, adapted by a shift of 5. Prices (bitPrice and friends) estimate
// the cost of a bit in 1/16 bit units for the parser's choices; they never
// affect what is written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ykdec::tools {

/// `range` is renormalised by one byte whenever it falls below this.
inline constexpr uint32_t RE_MIN_RANGE = 1u << 24;
/// Probability scale: a probability p means p / 2048 for a 0 bit.
inline constexpr uint32_t RE_PROB_BITS = 11;
inline constexpr uint32_t RE_PROB_SCALE = 1u << RE_PROB_BITS;
/// Initial value of every probability, one half.
inline constexpr uint32_t RE_PROB_INIT = RE_PROB_SCALE / 2;
/// Shift of the adaptation step.
inline constexpr uint32_t RE_ADAPT_SHIFT = 5;
/// Prices are in 1/256 of a bit.
inline constexpr uint32_t RE_PRICE_SHIFT = 8;

class RangeEncoder {
 public:
  RangeEncoder() = default;

  /// Codes `bit` (0 or 1) with probability `prob` and adapts `prob` as the
  /// decoder does.
  /// Without branches on `bit`: literal and distance bits are too random
  /// for a branch predictor, and a mispredicted branch costs more than
  /// computing both outcomes. Forced inline: the symbol coder calls it for
  /// every bit, and gcc left it out of line in the literal loop.
  [[gnu::always_inline]] void encodeBit(uint32_t& prob, uint32_t bit) {
    const uint32_t range = static_cast<uint32_t>(range_);
    const uint32_t bound = (range >> RE_PROB_BITS) * prob;
    const uint32_t ones = 0u - bit;  // all ones for a 1 bit
    low_ += bound & ones;
    // bound for a 0 bit, range - bound for a 1 bit (mod 2^32).
    range_ = bound + ((range - 2 * bound) & ones);
    const uint32_t after0 = prob + ((RE_PROB_SCALE - prob) >> RE_ADAPT_SHIFT);
    const uint32_t after1 = prob - (prob >> RE_ADAPT_SHIFT);
    prob = after0 ^ ((after0 ^ after1) & ones);
    normalise();
  }
  /// Codes the low `count` bits of `value` at probability one half, most
  /// significant first (count 0 to 32).
  void encodeDirect(uint32_t value, uint32_t count);
  /// Codes `value` (numBits bits) with the tree whose node m is probs[m],
  /// most significant bit first.
  void encodeTreeMsb(uint32_t* probs, uint32_t numBits, uint32_t value);
  /// As encodeTreeMsb, least significant bit first.
  void encodeTreeLsb(uint32_t* probs, uint32_t numBits, uint32_t value);

  /// Flushes the pending bytes and returns the stream; the encoder is left
  /// empty and ready for a new stream.
  std::vector<uint8_t> finish();

  /// Bytes the stream would have if finished now (for size estimates).
  uint64_t pendingSize() const { return drained_ + out_.size() + cacheSize_ + 4; }

  /// Hands the bytes that are final so far to `sink` and forgets them, so
  /// that a long stream need not be held whole; finish() returns the rest.
  template <typename Sink>
  void drain(Sink&& sink) {
    if (out_.empty()) return;
    sink(out_.data(), out_.size());
    drained_ += out_.size();
    out_.clear();
  }

 private:
  void shiftLow();
  [[gnu::always_inline]] void normalise() {
    // One step suffices after a decision (range stays at least 31/2048 of
    // 2^24, that is 253,952, just below 2^18), but a loop costs nothing and
    // keeps direct bits safe too.
    while (range_ < RE_MIN_RANGE) {
      range_ <<= 8;
      shiftLow();
    }
  }

  uint64_t low_ = 0;
  // A 32-bit value kept in a 64-bit field: the probabilities the coder
  // updates are 32-bit, and a field of their type could be one of them for
  // all the compiler knows, so it would reload and store the range around
  // every bit.
  uint64_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cacheSize_ = 1;
  uint64_t drained_ = 0;
  std::vector<uint8_t> out_;
};

/// Bit prices in 1/256 bit, computed once at start-up: entry p is
/// -log2(p / 2048), the price of a 0 bit at probability p, and entry
/// 2048 + p that of a 1 bit, -log2((2048 - p) / 2048). Entries for p = 0
/// are never used.
extern const std::array<uint16_t, 2 * RE_PROB_SCALE> RE_BIT_PRICES;

/// Price of coding `bit` (0 or 1) with probability `prob`, in 1/256 bit; a
/// single load, without a branch on the bit.
inline uint32_t bitPrice(uint32_t prob, uint32_t bit) {
  return RE_BIT_PRICES[(bit << RE_PROB_BITS) | prob];
}
/// Price of `count` direct bits.
inline uint32_t directPrice(uint32_t count) { return count << RE_PRICE_SHIFT; }
/// Price of `value` through an MSB-first tree (node m at probs[m]).
uint32_t treeMsbPrice(const uint32_t* probs, uint32_t numBits, uint32_t value);
/// Price of `value` through an LSB-first tree (node m at probs[m]).
uint32_t treeLsbPrice(const uint32_t* probs, uint32_t numBits, uint32_t value);
/// `base` plus treeMsbPrice(probs, numBits, v) for every v below 2^numBits
/// (numBits 1 to 8) into out[v], in one walk down the tree instead of one
/// walk per value.
void treeMsbPrices(const uint32_t* probs, uint32_t numBits, uint32_t base, uint32_t* out);

}  // namespace ykdec::tools
