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

  /// Codes the bits of one symbol or more with the interval (low and range)
  /// held in locals, which the compiler keeps in registers; the encoder's
  /// fields get them back when the Coding ends. Kept in the encoder between
  /// bits instead, the interval went through memory at every bit, a store
  /// and a reload on each bit's critical path. A Coding must be the only
  /// one of its encoder and end before the encoder is used otherwise.
  class Coding {
   public:
    explicit Coding(RangeEncoder& encoder)
        : encoder_(encoder), low_(encoder.low_), range_(static_cast<uint32_t>(encoder.range_)) {}
    ~Coding() {
      encoder_.low_ = low_;
      encoder_.range_ = range_;
    }
    Coding(const Coding&) = delete;
    Coding& operator=(const Coding&) = delete;

    /// Codes `bit` (0 or 1) with probability `prob` and adapts `prob` as
    /// the decoder does. Without branches on `bit`: literal and distance
    /// bits are too random for a branch predictor, and a mispredicted
    /// branch costs more than computing both outcomes.
    [[gnu::always_inline]] void encodeBit(uint32_t& prob, uint32_t bit) {
      const uint32_t bound = (range_ >> RE_PROB_BITS) * prob;
      const uint32_t ones = 0u - bit;  // all ones for a 1 bit
      low_ += bound & ones;
      // bound for a 0 bit, range - bound for a 1 bit (mod 2^32).
      range_ = bound + ((range_ - 2 * bound) & ones);
      const uint32_t after0 = prob + ((RE_PROB_SCALE - prob) >> RE_ADAPT_SHIFT);
      const uint32_t after1 = prob - (prob >> RE_ADAPT_SHIFT);
      prob = after0 ^ ((after0 ^ after1) & ones);
      normalise();
    }
    /// Codes the low `count` bits of `value` at probability one half, most
    /// significant first (count 0 to 32). Direct bits are close to random:
    /// no branch on them.
    [[gnu::always_inline]] void encodeDirect(uint32_t value, uint32_t count) {
      while (count != 0) {
        --count;
        range_ >>= 1;
        low_ += range_ & (0u - ((value >> count) & 1));
        normalise();
      }
    }
    /// Codes `value` (numBits bits) with the tree whose node m is probs[m],
    /// most significant bit first.
    [[gnu::always_inline]] void encodeTreeMsb(uint32_t* probs, uint32_t numBits, uint32_t value) {
      uint32_t m = 1;
      while (numBits != 0) {
        --numBits;
        const uint32_t bit = (value >> numBits) & 1;
        encodeBit(probs[m], bit);
        m = (m << 1) | bit;
      }
    }
    /// As encodeTreeMsb, least significant bit first.
    [[gnu::always_inline]] void encodeTreeLsb(uint32_t* probs, uint32_t numBits, uint32_t value) {
      uint32_t m = 1;
      for (uint32_t i = 0; i < numBits; ++i) {
        const uint32_t bit = (value >> i) & 1;
        encodeBit(probs[m], bit);
        m = (m << 1) | bit;
      }
    }

   private:
    [[gnu::always_inline]] void normalise() {
      // One step suffices after a decision (range stays at least 31/2048
      // of 2^24, that is 253,952, just below 2^18), but a loop costs
      // nothing and keeps direct bits safe too.
      while (range_ < RE_MIN_RANGE) {
        range_ <<= 8;
        low_ = encoder_.shiftLow(low_);
      }
    }

    RangeEncoder& encoder_;
    uint64_t low_;
    uint32_t range_;
  };

  /// The same, each as a Coding of its own.
  void encodeBit(uint32_t& prob, uint32_t bit) { Coding(*this).encodeBit(prob, bit); }
  void encodeDirect(uint32_t value, uint32_t count) { Coding(*this).encodeDirect(value, count); }
  void encodeTreeMsb(uint32_t* probs, uint32_t numBits, uint32_t value) {
    Coding(*this).encodeTreeMsb(probs, numBits, value);
  }
  void encodeTreeLsb(uint32_t* probs, uint32_t numBits, uint32_t value) {
    Coding(*this).encodeTreeLsb(probs, numBits, value);
  }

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
  // Writes out or holds back low's top byte (see above) and returns low
  // shifted by one byte.
  uint64_t shiftLow(uint64_t low);

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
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
