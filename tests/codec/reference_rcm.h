// reference_rcm.h: a slow RCM decoder built step by step on the rd*
// operations, the oracle for the fast decoder.
//
// It follows the symbol rules literally: one call per bit, trees through
// rdTreeMsb/rdTreeLsb, the guided literal bit by bit, and matches copied one
// byte at a time. Comparing the fast decoder with it on valid, cut and random
// streams catches a hot loop that drifts from the reference bit operations,
// including on corrupt input where `code` is not below `range`.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/range_decoder.h"
#include "codec/rcm_decoder.h"

namespace ykdec::test {

// On failure only `rc`, `failedAt` and the bytes written so far carry meaning: `produced` and
// `inputLeft` are set at the very end, so they stay 0.
struct ReferenceResult {
  ResultCode rc = RES_OK;
  uint32_t produced = 0;
  std::vector<uint8_t> out;  // the whole buffer, bytes after `produced` included
  uint32_t failedAt = 0;     // output position reached when a failure stopped it
  size_t inputLeft = 0;      // bytes left in the last piece (on success)
};

// Starts each call with fresh probabilities and history, so a result depends only on the
// properties, the input and `outSize`. An error code from an rd* operation is passed on unchanged.
inline ReferenceResult referenceRcmDecode(const RcmProps& props, RcmInput& input,
                                          uint32_t outSize) {
  ReferenceResult r;
  r.out.assign(outSize, 0);
  std::vector<uint32_t> probs(rcmProbCount(props), RD_PROB_INIT);
  uint32_t* const p = probs.data();
  RangeDecoder rd{};
  uint32_t outPos = 0, state = 0, lastByte = 0;
  // Distances start at 1, so a repeat as the first symbol fails the check against `outPos` (1 > 0)
  // instead of reading before the buffer.
  uint32_t recent[4] = {1, 1, 1, 1};
  uint32_t bit = 0;

  // Records where decoding stopped before returning, so a caller can compare the bytes before the
  // failing symbol.
  auto fail = [&r, &outPos](ResultCode rc) {
    r.rc = rc;
    r.failedAt = outPos;
    return r;
  };
#define REF_TRY(expr)                           \
  do {                                          \
    const ResultCode rc_ = (expr);              \
    if (rc_ != RES_OK) return fail(rc_);        \
  } while (0)

  REF_TRY(rdStart(rd, input));
  if (outSize != 0) {
    while (outPos < outSize) {
      const uint32_t posCtx = outPos & ((1u << props.posBits) - 1);
      REF_TRY(rdBit(rd, p[RCM_MATCH_FLAG + 16 * state + posCtx], bit));
      if (bit == 0) {
        // The top bits of the previous byte form the low part of the context and the low position
        // bits the high part. With `litCtxBits` 3 and `litPosBits` 0, a previous 97 gives 97 >> 5
        // = 3.
        const uint32_t litCtx = (lastByte >> (8 - props.litCtxBits)) +
                                ((outPos & ((1u << props.litPosBits) - 1)) << props.litCtxBits);
        const uint32_t q = RCM_LITERALS + RCM_LIT_PROBS * litCtx;
        uint32_t node = 1;
        // States of 7 and up occur only right after a copy, so `recent[0]` has already passed its
        // distance check and the guide byte exists.
        if (state >= 7) {
          const uint32_t guide = r.out[outPos - recent[0]];
          for (int i = 7; i >= 0 && node < 256; --i) {
            const uint32_t g = (guide >> i) & 1;
            REF_TRY(rdBit(rd, p[q + 256 + 256 * g + node], bit));
            node = 2 * node + bit;
            // The guide helps only while the decoded bits agree with it. After the first mismatch
            // the rest of the byte comes from the plain tree, continuing at the same node.
            if (bit != g) break;
          }
        }
        while (node < 256) {
          REF_TRY(rdBit(rd, p[q + node], bit));
          node = 2 * node + bit;
        }
        lastByte = node - 256;
        r.out[outPos++] = static_cast<uint8_t>(lastByte);
        // Always lands below 7, which switches the guide off for the next literal: 7 becomes 4, 9
        // becomes 6, 11 becomes 5.
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
        continue;
      }
      uint32_t lenSymbol = 0;
      uint32_t lenModel = 0;
      REF_TRY(rdBit(rd, p[RCM_REPEAT_FLAG + state], bit));
      bool newDistance = bit == 0;
      if (newDistance) {
        recent[3] = recent[2];
        recent[2] = recent[1];
        recent[1] = recent[0];
        state = state < 7 ? 7 : 10;
        lenModel = RCM_MATCH_LEN;
      } else {
        REF_TRY(rdBit(rd, p[RCM_PICK0 + state], bit));
        if (bit == 0) {
          REF_TRY(rdBit(rd, p[RCM_LONG_REPEAT + 16 * state + posCtx], bit));
          if (bit == 0) {
            // This check is enough for a one-byte repeat: each recent distance is either 1 or was
            // checked earlier, and `outPos` only grows.
            if (outPos == 0) return fail(RES_CORRUPT_DATA);
            state = state < 7 ? 9 : 11;
            lastByte = r.out[outPos - recent[0]];
            r.out[outPos++] = static_cast<uint8_t>(lastByte);
            continue;
          }
        } else {
          // The picked distance moves to the front and the ones before it slide back. Picking the
          // third of {7, 3, 5, 8} leaves {5, 7, 3, 8}.
          REF_TRY(rdBit(rd, p[RCM_PICK1 + state], bit));
          uint32_t t;
          if (bit == 0) {
            t = recent[1];
            recent[1] = recent[0];
          } else {
            REF_TRY(rdBit(rd, p[RCM_PICK2 + state], bit));
            if (bit == 0) {
              t = recent[2];
            } else {
              t = recent[3];
              recent[3] = recent[2];
            }
            recent[2] = recent[1];
            recent[1] = recent[0];
          }
          recent[0] = t;
        }
        // Changed only after the pick bits are read, because those bits are indexed by the old
        // state.
        state = state < 7 ? 8 : 11;
        lenModel = RCM_REPEAT_LEN;
      }
      // Two selector bits choose the range of the length symbol: 0 to 7, 8 to 15, or 16 to 271.
      // Only the first two ranges depend on the position.
      REF_TRY(rdBit(rd, p[lenModel + RCM_LEN_SELECT1], bit));
      if (bit == 0) {
        REF_TRY(rdTreeMsb(rd, p, lenModel + RCM_LEN_SHORT + 8 * posCtx, 3, lenSymbol));
      } else {
        REF_TRY(rdBit(rd, p[lenModel + RCM_LEN_SELECT2], bit));
        if (bit == 0) {
          REF_TRY(rdTreeMsb(rd, p, lenModel + RCM_LEN_MIDDLE + 8 * posCtx, 3, lenSymbol));
          lenSymbol += 8;
        } else {
          REF_TRY(rdTreeMsb(rd, p, lenModel + RCM_LEN_LONG, 8, lenSymbol));
          lenSymbol += 16;
        }
      }
      if (newDistance) {
        const uint32_t lenClass = lenSymbol < 4 ? lenSymbol : 3;
        uint32_t slot = 0;
        REF_TRY(rdTreeMsb(rd, p, RCM_SLOT_TREES + 64 * lenClass, 6, slot));
        uint32_t d = slot;
        if (slot >= 4) {
          const uint32_t n = (slot >> 1) - 1;
          // Slots from 4 up give the two leading bits of the distance and `n` bits still to read.
          // Slot 5 has n = 1 and base 6, so it covers 6 and 7; slot 13 has n = 5 and covers 96 to
          // 127.
          const uint32_t base = (2 + (slot & 1)) << n;
          if (slot < 14) {
            uint32_t low = 0;
            REF_TRY(rdTreeLsb(rd, p, 687 + base - slot, n, low));
            d = base + low;
          } else {
            uint32_t high = 0, low = 0;
            REF_TRY(rdFlatBits(rd, n - 4, high));
            REF_TRY(rdTreeLsb(rd, p, RCM_LOW_DIST, 4, low));
            d = base + (high << 4) + low;
          }
        }
        // Tested before 1 is added, so the marker never enters the distance history.
        if (d == RCM_END_MARKER) break;
        recent[0] = d + 1;
      }
      // Covers new and repeated distances alike. At position 3, d = 2 (distance 3) reaches the
      // first byte and passes, while d = 3 fails.
      if (recent[0] > outPos) return fail(RES_CORRUPT_DATA);
      uint32_t count = lenSymbol + RCM_MIN_MATCH;
      // Going byte by byte lets a copy read what it has just written, so distance 1 repeats one
      // byte. A match longer than the remaining space is cut, not rejected.
      while (count > 0 && outPos < outSize) {
        lastByte = r.out[outPos - recent[0]];
        r.out[outPos++] = static_cast<uint8_t>(lastByte);
        --count;
      }
    }
    // Reached both from a full buffer and from the end marker. With an `outSize` of 0 it is
    // skipped, so nothing is read after `rdStart`.
    REF_TRY(rdEnd(rd));
  }
#undef REF_TRY
  r.produced = outPos;
  r.inputLeft = static_cast<size_t>(rd.inLimit - rd.inPos);
  return r;
}

}  // namespace ykdec::test
