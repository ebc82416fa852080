// range_decoder.h: the binary range decoder and its adaptive bit models.
//
// A 32-bit range decoder turns the bytes of an RCM stream into bits, either
// through an adaptive probability (an 11-bit value p, the chance p/2048 that
// the next bit is 0, held in a 32-bit element and updated after every bit) or
// at a fixed one half (flat bits). Input arrives in pieces through RcmInput
// and is read in place; a new piece is asked for only when the current one is
// used up, and an empty piece means the coded data ended too early.
//
// Widening always comes before a decision, never after it. Before a decision
// `range` is at least 2^24; a decision keeps at least 31/2048 of it (at least
// 253,952) and a flat bit halves it, so one 8-bit shift always brings it back
// to 2^24 or more and widening is a single step, never a loop.
//
// These operations are the reference form of the coder: tests drive them one
// by one, and the RCM decoder's hot loop uses local-state equivalents that
// must behave bit for bit like them.
#pragma once

#include <cstdint>

#include "io/result_code.h"

namespace ykdec {

/// `range` is widened by one byte whenever it is below this.
inline constexpr uint32_t RD_MIN_RANGE = 0x1000000u;
/// Probability scale: p / RD_PROB_SCALE is the chance of a 0 bit.
inline constexpr uint32_t RD_PROB_SCALE = 0x800u;
/// Initial probability, one half.
inline constexpr uint32_t RD_PROB_INIT = 0x400u;
/// Shift of the adaptation step.
inline constexpr uint32_t RD_ADAPT_SHIFT = 5;
/// Bytes taken by rdStart; the first of them has no effect on decoding.
inline constexpr uint32_t RD_START_BYTES = 5;
/// Number of bits in a probability value.
inline constexpr uint32_t RD_PROB_BITS = 11;

/// The decoder's input: delivers the stream piece by piece.
class RcmInput {
 public:
  virtual ~RcmInput() = default;

  /// On RES_OK stores in `*buf` the next piece and in `*size` its length; the
  /// bytes stay readable until the next call. A length of 0 means that no
  /// input is left. Any other result is a failure and is passed on unchanged.
  [[nodiscard]] virtual ResultCode read(const uint8_t** buf, uint32_t* size) = 0;
};

struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* inPos;    // next unread byte of the current piece
  const uint8_t* inLimit;  // end of the current piece; equal to inPos when used up
  RcmInput* input;
};

/// Takes the next input byte, reading a new piece when the current one is
/// used up. A failing read's code is returned unchanged; an empty piece gives
/// RES_CORRUPT_DATA.
[[nodiscard]] inline ResultCode rdPullByte(RangeDecoder& rd, uint8_t& byte) {
  if (rd.inPos == rd.inLimit) {
    const uint8_t* piece = nullptr;
    uint32_t size = 0;
    YK_RETURN_IF_ERROR(rd.input->read(&piece, &size));
    rd.inPos = piece;
    rd.inLimit = piece + size;
    YK_FAIL_IF(size == 0, RES_CORRUPT_DATA);
  }
  byte = *rd.inPos++;
  return RES_OK;
}

/// Primes `range` and `code` from the first RD_START_BYTES bytes of `input`.
/// The first byte is shifted out of the 32-bit code entirely.
[[nodiscard]] inline ResultCode rdStart(RangeDecoder& rd, RcmInput& input) {
  rd.input = &input;
  rd.inPos = nullptr;
  rd.inLimit = nullptr;
  rd.range = 0xFFFFFFFFu;
  rd.code = 0;
  for (uint32_t i = 0; i < RD_START_BYTES; ++i) {
    uint8_t byte = 0;
    YK_RETURN_IF_ERROR(rdPullByte(rd, byte));
    rd.code = (rd.code << 8) | byte;
  }
  return RES_OK;
}

/// One normalisation step when `range` is below RD_MIN_RANGE.
[[nodiscard]] inline ResultCode rdWiden(RangeDecoder& rd) {
  if (rd.range < RD_MIN_RANGE) {
    uint8_t byte = 0;
    YK_RETURN_IF_ERROR(rdPullByte(rd, byte));
    rd.range <<= 8;
    rd.code = (rd.code << 8) | byte;
  }
  return RES_OK;
}

/// Decodes one bit with the adaptive probability `prob` and updates it.
[[nodiscard]] inline ResultCode rdBit(RangeDecoder& rd, uint32_t& prob, uint32_t& bit) {
  YK_RETURN_IF_ERROR(rdWiden(rd));
  const uint32_t bound = (rd.range >> RD_PROB_BITS) * prob;
  if (rd.code < bound) {
    rd.range = bound;
    prob += (RD_PROB_SCALE - prob) >> RD_ADAPT_SHIFT;
    bit = 0;
  } else {
    rd.range -= bound;
    rd.code -= bound;
    prob -= prob >> RD_ADAPT_SHIFT;
    bit = 1;
  }
  return RES_OK;
}

/// Decodes `count` bits of probability one half, most significant first.
[[nodiscard]] inline ResultCode rdFlatBits(RangeDecoder& rd, uint32_t count, uint32_t& value) {
  value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    YK_RETURN_IF_ERROR(rdWiden(rd));
    rd.range >>= 1;
    uint32_t bit = 0;
    if (rd.code >= rd.range) {
      rd.code -= rd.range;
      bit = 1;
    }
    value = (value << 1) | bit;
  }
  return RES_OK;
}

/// Bit tree of `numBits` bits at probs[at], most significant bit first.
/// Node m (from 1) is probs[at + m]; probs[at] is never read.
[[nodiscard]] inline ResultCode rdTreeMsb(RangeDecoder& rd, uint32_t* probs, uint32_t at,
                                          uint32_t numBits, uint32_t& value) {
  uint32_t* const tree = probs + at;
  uint32_t m = 1;
  for (uint32_t i = 0; i < numBits; ++i) {
    uint32_t bit = 0;
    YK_RETURN_IF_ERROR(rdBit(rd, tree[m], bit));
    m = (m << 1) | bit;
  }
  value = m - (1u << numBits);
  return RES_OK;
}

/// Reverse bit tree: the same nodes as rdTreeMsb, the first bit decoded being
/// the least significant of the value.
[[nodiscard]] inline ResultCode rdTreeLsb(RangeDecoder& rd, uint32_t* probs, uint32_t at,
                                          uint32_t numBits, uint32_t& value) {
  uint32_t* const tree = probs + at;
  uint32_t m = 1;
  value = 0;
  for (uint32_t i = 0; i < numBits; ++i) {
    uint32_t bit = 0;
    YK_RETURN_IF_ERROR(rdBit(rd, tree[m], bit));
    m = (m << 1) | bit;
    value |= bit << i;
  }
  return RES_OK;
}

/// The widening that the last decision left pending: at most one byte, and a
/// read only if the piece is used up. Afterwards `inPos` stands just past the
/// last byte of the coded data.
[[nodiscard]] inline ResultCode rdEnd(RangeDecoder& rd) {
  if (rd.range < RD_MIN_RANGE) {
    uint8_t byte = 0;
    return rdPullByte(rd, byte);
  }
  return RES_OK;
}

}  // namespace ykdec
