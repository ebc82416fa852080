// rcm_symbol_coder.cpp: RCM symbols as range-coded bits, and their prices.
#include "encoder/rcm_symbol_coder.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace ykdec::tools {

namespace {

// First index of each group of the probability array: doc/format.md, "Probability layout".
constexpr uint32_t MATCH_FLAG = 0;      // 16 * state + posCtx
// The match flags before this group fill 12 states times 16 position contexts, which is 192
// entries. Each group indexed by state alone takes 12 more, hence 204, 216, 228 and 240.
constexpr uint32_t REPEAT_FLAG = 192;   // state
constexpr uint32_t PICK0 = 204;         // state
constexpr uint32_t PICK1 = 216;         // state
constexpr uint32_t PICK2 = 228;         // state
constexpr uint32_t LONG_REPEAT = 240;   // 16 * state + posCtx
constexpr uint32_t SLOT_TREES = 432;    // 64 * lenClass
// Going up one slot raises base by 2^n and slot by 1, so the tree start moves on by 2^n - 1, the
// number of nodes in an n-bit tree. Slot 13 starts at 687 + 96 - 13 = 770, and its 5-bit tree ends
// just before LOW_DIST.
constexpr uint32_t MID_DIST_AT = 687;   // + base - slot
constexpr uint32_t LOW_DIST = 802;
constexpr uint32_t LITERALS = 1846;     // 768 * litCtx
constexpr uint32_t LITERAL_PROBS = 768;

// Offsets inside a length model.
constexpr uint32_t LEN_SELECT1 = 0;
constexpr uint32_t LEN_SELECT2 = 1;
constexpr uint32_t LEN_SHORT = 2;     // 8 * posCtx
// Sixteen position contexts of 8 entries separate this from LEN_SHORT, as 2 + 128 = 130. With the
// 256 entries from LEN_LONG on, a length model spans 514, the gap between MATCH_LEN_AT and
// REPEAT_LEN_AT.
constexpr uint32_t LEN_MIDDLE = 130;  // 8 * posCtx
constexpr uint32_t LEN_LONG = 258;

// slotBase(14) is 2 << 6 = 128, so distance values up to 127 have a tree per slot, and larger ones
// use direct bits plus the shared LOW_DIST tree.
constexpr uint32_t FIRST_FAR_SLOT = 14;
constexpr uint32_t LOW_DIST_BITS = 4;

// A slot from 4 on codes its distance values as the slot's top two bits
// followed by slotLowBits(slot) more; slotBase(slot) is its smallest value.
uint32_t slotLowBits(uint32_t slot) { return (slot >> 1) - 1; }
// Slot 7 has 2 low bits and base 3 << 2 = 12, so it covers values 12..15, and value 13 leaves a
// rest of 1.
uint32_t slotBase(uint32_t slot) { return (2 | (slot & 1)) << slotLowBits(slot); }

// Visits, in coding order, the probability that codes each bit of a literal
// and the bit: while `guided`, the models chosen by the guide byte's bits,
// until the first bit that differs from its guide bit; then the plain tree.
template <typename Prob, typename Visit>
void walkLiteralBits(Prob* probs, bool guided, uint32_t guide, uint8_t byte, Visit&& visit) {
  // The leading 1 marks the depth: after k bits, node is a 1 followed by those k bits, so it stays
  // within 1..255 whenever it is used as an index.
  uint32_t node = 1;
  int bitIndex = 7;
  if (guided) {
    for (; bitIndex >= 0; --bitIndex) {
      const uint32_t g = (guide >> bitIndex) & 1;
      const uint32_t b = (byte >> bitIndex) & 1;
      // The two guided trees follow the plain one, at 256 for guide bit 0 and 512 for guide bit 1,
      // which is why a literal context takes 768 entries.
      visit(probs[256 + 256 * g + node], b);
      node = 2 * node + b;
      if (b != g) {
        // The break skips the loop's own decrement; without this step the plain loop would visit
        // the differing bit a second time.
        --bitIndex;
        break;
      }
    }
  }
  // The plain tree goes on from the node already reached. With guide 0x61 and byte 0x63, bits 7 to
  // 1 use guided models and only bit 0 is visited here; if byte and guide are equal, nothing is
  // left.
  for (; bitIndex >= 0; --bitIndex) {
    const uint32_t b = (byte >> bitIndex) & 1;
    visit(probs[node], b);
    node = 2 * node + b;
  }
}

}  // namespace

RcmEncodeProps rcmSplitPropByte(uint8_t propByte) {
  // Byte 93 gives 93 % 9 = 3, (93 % 45) / 9 = 0 and 93 / 45 = 2. From 225 on the last width would
  // reach 5, and position contexts would run past the 16 entries a state has.
  return RcmEncodeProps{propByte % 9u, (propByte % 45u) / 9u, propByte / 45u};
}

RcmSymbolCoder::RcmSymbolCoder(uint8_t propByte) : props_(rcmSplitPropByte(propByte)) {
  // A stream under a property byte the decoder refuses is useless; stop
  // here rather than write one.
  if (propByte >= RCM_ENC_PROPS_LIMIT) {
    std::fprintf(stderr, "RcmSymbolCoder: property byte %u is not below 225\n", propByte);
    std::abort();
  }
  posMask_ = (1u << props_.posBits) - 1;
  litPosMask_ = (1u << props_.litPosBits) - 1;
  // There are 2^(litCtxBits + litPosBits) literal contexts: widths 3 and 0 give 1846 + 768 * 8 =
  // 7990 entries.
  probs_.assign(LITERALS + (LITERAL_PROBS << (props_.litCtxBits + props_.litPosBits)),
                RE_PROB_INIT);
}

uint32_t RcmSymbolCoder::literalBase(uint32_t pos, uint8_t prevByte) const {
  // The previous byte's top bits form the low part of the context and the position bits sit above
  // them. With widths 3 and 0, prevByte 0x41 gives 0x41 >> 5 = 2. A width of 0 shifts by 8 and
  // leaves 0.
  const uint32_t litCtx =
      (uint32_t{prevByte} >> (8 - props_.litCtxBits)) + ((pos & litPosMask_) << props_.litCtxBits);
  return LITERALS + LITERAL_PROBS * litCtx;
}

void RcmSymbolCoder::literal(uint32_t pos, uint8_t prevByte, uint8_t guideByte, uint8_t byte) {
  RangeEncoder::Coding coding(encoder_);
  coding.encodeBit(probs_[MATCH_FLAG + 16 * state_ + posCtx(pos)], 0);
  // The flag and the choice of guided models both depend on the state before this literal, so
  // state_ may move on only after these bits.
  walkLiteralBits(probs_.data() + literalBase(pos, prevByte), rcmStateGuidesLiterals(state_),
                  guideByte, byte,
                  [&coding](uint32_t& prob, uint32_t bit) { coding.encodeBit(prob, bit); });
  state_ = rcmStateAfterLiteral(state_);
  if (log_ != nullptr) [[unlikely]] {
    // Consecutive literals share one log entry, whose length counts them.
    if (!log_->empty() && log_->back().backDistance == 0) {
      ++log_->back().length;
    } else {
      log_->push_back(RcmLoggedSymbol{1, 0});
    }
  }
}

uint32_t RcmSymbolCoder::literalPrice(uint32_t state, uint32_t pos, uint8_t prevByte,
                                      uint8_t guideByte, uint8_t byte) const {
  // The bits of walkLiteralBits without a branch on any bit, since the
  // parsers price a literal at nearly every position.
  const uint32_t* probs = probs_.data() + literalBase(pos, prevByte);
  uint32_t price = bitPrice(probs_[MATCH_FLAG + 16 * state + posCtx(pos)], 0);
  const uint32_t sym = 0x100 | byte;  // the node of bit i is sym >> (i + 1)
  if (!rcmStateGuidesLiterals(state)) {
#pragma GCC unroll 8
    for (int i = 7; i >= 0; --i) price += bitPrice(probs[sym >> (i + 1)], (sym >> i) & 1);
    return price;
  }
  // `offs` is 0x100 while the guide's models are in use (the guide's bit
  // then adds another 0x100) and drops to 0 for good at the first bit that
  // differs from the guide's.
  uint32_t offs = 0x100;
#pragma GCC unroll 8
  for (int i = 7; i >= 0; --i) {
    // Moves bit i of the guide up to bit 8, giving 0x100 or 0, so it can serve directly as an
    // index offset.
    const uint32_t guideBit = (uint32_t{guideByte} << (8 - i)) & 0x100;
    const uint32_t bit = (sym >> i) & 1;
    price += bitPrice(probs[offs + (guideBit & offs) + (sym >> (i + 1))], bit);
    // Equal bits make the XOR 0 and leave offs alone; differing bits make it 0x100, which clears
    // offs.
    offs &= ~(guideBit ^ (bit << 8));
  }
  return price;
}

[[gnu::always_inline]] inline void RcmSymbolCoder::encodeLength(RangeEncoder::Coding& coding,
                                                                uint32_t base, uint32_t pos,
                                                                uint32_t lenSymbol) {
  uint32_t* probs = probs_.data() + base;
  // The three ranges are symbols 0..7, 8..15 and 16..271, that is lengths 2..9, 10..17 and
  // 18..273. The last range has no position context. lengthPrice and lengthPrices must keep the
  // same split, or parsers would weigh lengths by wrong costs.
  if (lenSymbol < 8) {
    coding.encodeBit(probs[LEN_SELECT1], 0);
    coding.encodeTreeMsb(probs + LEN_SHORT + 8 * posCtx(pos), 3, lenSymbol);
  } else if (lenSymbol < 16) {
    coding.encodeBit(probs[LEN_SELECT1], 1);
    coding.encodeBit(probs[LEN_SELECT2], 0);
    coding.encodeTreeMsb(probs + LEN_MIDDLE + 8 * posCtx(pos), 3, lenSymbol - 8);
  } else {
    coding.encodeBit(probs[LEN_SELECT1], 1);
    coding.encodeBit(probs[LEN_SELECT2], 1);
    coding.encodeTreeMsb(probs + LEN_LONG, 8, lenSymbol - 16);
  }
}

uint32_t RcmSymbolCoder::lengthPrice(uint32_t base, uint32_t pos, uint32_t lenSymbol) const {
  const uint32_t* probs = probs_.data() + base;
  if (lenSymbol < 8) {
    return bitPrice(probs[LEN_SELECT1], 0) +
           treeMsbPrice(probs + LEN_SHORT + 8 * posCtx(pos), 3, lenSymbol);
  }
  if (lenSymbol < 16) {
    return bitPrice(probs[LEN_SELECT1], 1) + bitPrice(probs[LEN_SELECT2], 0) +
           treeMsbPrice(probs + LEN_MIDDLE + 8 * posCtx(pos), 3, lenSymbol - 8);
  }
  return bitPrice(probs[LEN_SELECT1], 1) + bitPrice(probs[LEN_SELECT2], 1) +
         treeMsbPrice(probs + LEN_LONG, 8, lenSymbol - 16);
}

void RcmSymbolCoder::lengthPrices(bool repeat, uint32_t posCtx, uint32_t* out) const {
  // The posCtx parameter hides the member function of that name and is used unmasked, so the
  // caller passes a context, not a position.
  const uint32_t* probs = probs_.data() + (repeat ? REPEAT_LEN_AT : MATCH_LEN_AT);
  const uint32_t select1 = probs[LEN_SELECT1];
  const uint32_t select2 = probs[LEN_SELECT2];
  treeMsbPrices(probs + LEN_SHORT + 8 * posCtx, 3, bitPrice(select1, 0), out);
  treeMsbPrices(probs + LEN_MIDDLE + 8 * posCtx, 3, bitPrice(select1, 1) + bitPrice(select2, 0),
                out + 8);
  treeMsbPrices(probs + LEN_LONG, 8, bitPrice(select1, 1) + bitPrice(select2, 1), out + 16);
}

void RcmSymbolCoder::slotPrices(uint32_t lenClass, uint32_t* out) const {
  treeMsbPrices(probs_.data() + SLOT_TREES + 64 * lenClass, 6, 0, out);
}

void RcmSymbolCoder::nearDistanceBitsPrices(uint32_t* out) const {
  // Values 0..3 are their own slots and have no further bits to price.
  for (uint32_t value = 0; value < 4; ++value) out[value] = 0;
  for (uint32_t slot = 4; slot < FIRST_FAR_SLOT; ++slot) {
    const uint32_t n = slotLowBits(slot);
    const uint32_t base = slotBase(slot);
    for (uint32_t rest = 0; rest < (1u << n); ++rest) {
      // Slots 4..13 cover values 4..127 without a gap, so `out` needs room for 128 entries.
      out[base + rest] = treeLsbPrice(probs_.data() + MID_DIST_AT + base - slot, n, rest);
    }
  }
}

[[gnu::always_inline]] inline void RcmSymbolCoder::encodeDistance(RangeEncoder::Coding& coding,
                                                                  uint32_t distanceValue,
                                                                  uint32_t lenSymbol) {
  const uint32_t slot = rcmDistanceSlot(distanceValue);
  coding.encodeTreeMsb(probs_.data() + SLOT_TREES + 64 * rcmLengthClass(lenSymbol), 6, slot);
  if (slot < 4) return;
  const uint32_t n = slotLowBits(slot);
  const uint32_t base = slotBase(slot);
  const uint32_t rest = distanceValue - base;
  if (slot < FIRST_FAR_SLOT) {
    coding.encodeTreeLsb(probs_.data() + MID_DIST_AT + base - slot, n, rest);
  } else {
    // Value 200 has slot 15, n = 6 and base 192, so rest is 8: two direct bits of 0, then the low
    // four bits as 8. The end marker's value 0xFFFFFFFF has slot 63 and n = 30, which makes 26
    // direct bits.
    coding.encodeDirect(rest >> LOW_DIST_BITS, n - LOW_DIST_BITS);
    coding.encodeTreeLsb(probs_.data() + LOW_DIST, LOW_DIST_BITS, rest & 15);
  }
}

uint32_t RcmSymbolCoder::slotPrice(uint32_t lenClass, uint32_t slot) const {
  return treeMsbPrice(probs_.data() + SLOT_TREES + 64 * lenClass, 6, slot);
}

uint32_t RcmSymbolCoder::lowBitsPrice(uint32_t lowBits) const {
  return treeLsbPrice(probs_.data() + LOW_DIST, LOW_DIST_BITS, lowBits);
}

uint32_t RcmSymbolCoder::distanceValuePrice(uint32_t distanceValue, uint32_t lenSymbol) const {
  const uint32_t slot = rcmDistanceSlot(distanceValue);
  uint32_t price = treeMsbPrice(probs_.data() + SLOT_TREES + 64 * rcmLengthClass(lenSymbol), 6, slot);
  if (slot < 4) return price;
  const uint32_t n = slotLowBits(slot);
  const uint32_t base = slotBase(slot);
  const uint32_t rest = distanceValue - base;
  if (slot < FIRST_FAR_SLOT) {
    return price + treeLsbPrice(probs_.data() + MID_DIST_AT + base - slot, n, rest);
  }
  // Direct bits are priced by their count alone, so far distances with the same slot and the same
  // low four bits cost the same.
  return price + directPrice(n - LOW_DIST_BITS) +
         treeLsbPrice(probs_.data() + LOW_DIST, LOW_DIST_BITS, rest & 15);
}

void RcmSymbolCoder::match(uint32_t pos, uint32_t backDistance, uint32_t length) {
  assert(length >= RCM_ENC_MIN_MATCH && length <= RCM_ENC_MAX_MATCH);
  const uint32_t lenSymbol = length - RCM_ENC_MIN_MATCH;
  RangeEncoder::Coding coding(encoder_);
  coding.encodeBit(probs_[MATCH_FLAG + 16 * state_ + posCtx(pos)], 1);
  coding.encodeBit(probs_[REPEAT_FLAG + state_], 0);
  state_ = rcmStateAfterMatch(state_);
  encodeLength(coding, MATCH_LEN_AT, pos, lenSymbol);
  // The subtraction wraps in unsigned arithmetic, turning 0 into 0xFFFFFFFF.
  encodeDistance(coding, backDistance - 1, lenSymbol);  // back distance 0 gives the end marker
  // Shifts from the oldest entry down so that none is overwritten before it is copied. A distance
  // already in the list is pushed again, not moved.
  recent_[3] = recent_[2];
  recent_[2] = recent_[1];
  recent_[1] = recent_[0];
  recent_[0] = backDistance;
  if (backDistance > maxDistance_) maxDistance_ = backDistance;
  logCopy(RcmLoggedSymbol::match(length, backDistance));
}

uint32_t RcmSymbolCoder::matchHeadPrice(uint32_t state, uint32_t pos) const {
  return bitPrice(probs_[MATCH_FLAG + 16 * state + posCtx(pos)], 1) +
         bitPrice(probs_[REPEAT_FLAG + state], 0);
}

void RcmSymbolCoder::repeat(uint32_t pos, uint32_t index, uint32_t length) {
  assert(index < 4 && length >= RCM_ENC_MIN_MATCH && length <= RCM_ENC_MAX_MATCH);
  RangeEncoder::Coding coding(encoder_);
  coding.encodeBit(probs_[MATCH_FLAG + 16 * state_ + posCtx(pos)], 1);
  coding.encodeBit(probs_[REPEAT_FLAG + state_], 1);
  if (index == 0) {
    coding.encodeBit(probs_[PICK0 + state_], 0);
    // This extra bit separates index 0 from the single-byte repeat, which shares the flags before
    // it.
    coding.encodeBit(probs_[LONG_REPEAT + 16 * state_ + posCtx(pos)], 1);
  } else {
    coding.encodeBit(probs_[PICK0 + state_], 1);
    // Must be read before the shifts below overwrite the entry.
    const uint32_t distance = recent_[index];
    if (index == 1) {
      coding.encodeBit(probs_[PICK1 + state_], 0);
    } else {
      coding.encodeBit(probs_[PICK1 + state_], 1);
      coding.encodeBit(probs_[PICK2 + state_], index - 2);
      // Only entries in front of the picked one move back: from {a, b, c, d}, index 2 gives {c, a,
      // b, d} and index 3 gives {d, a, b, c}.
      if (index == 3) recent_[3] = recent_[2];
      recent_[2] = recent_[1];
    }
    recent_[1] = recent_[0];
    recent_[0] = distance;
  }
  state_ = rcmStateAfterRepeat(state_);
  encodeLength(coding, REPEAT_LEN_AT, pos, length - RCM_ENC_MIN_MATCH);
  // recent_[0] is by now the distance just used. The check is needed for repeats too, because the
  // initial distances of 1 can be copied from before any match was coded.
  if (recent_[0] > maxDistance_) maxDistance_ = recent_[0];
  logCopy(RcmLoggedSymbol::repeat(index, length, recent_[0]));
}

uint32_t RcmSymbolCoder::repeatHeadPrice(uint32_t state, uint32_t pos, uint32_t index) const {
  uint32_t price = bitPrice(probs_[MATCH_FLAG + 16 * state + posCtx(pos)], 1) +
                   bitPrice(probs_[REPEAT_FLAG + state], 1);
  if (index == 0) {
    return price + bitPrice(probs_[PICK0 + state], 0) +
           bitPrice(probs_[LONG_REPEAT + 16 * state + posCtx(pos)], 1);
  }
  price += bitPrice(probs_[PICK0 + state], 1);
  if (index == 1) return price + bitPrice(probs_[PICK1 + state], 0);
  // Index 2 costs a 0 and index 3 a 1 in this last bit, as in repeat().
  return price + bitPrice(probs_[PICK1 + state], 1) + bitPrice(probs_[PICK2 + state], index - 2);
}

void RcmSymbolCoder::shortRepeat(uint32_t pos) {
  RangeEncoder::Coding coding(encoder_);
  coding.encodeBit(probs_[MATCH_FLAG + 16 * state_ + posCtx(pos)], 1);
  coding.encodeBit(probs_[REPEAT_FLAG + state_], 1);
  coding.encodeBit(probs_[PICK0 + state_], 0);
  coding.encodeBit(probs_[LONG_REPEAT + 16 * state_ + posCtx(pos)], 0);
  state_ = rcmStateAfterShortRepeat(state_);
  if (recent_[0] > maxDistance_) maxDistance_ = recent_[0];
  // Logged as a repeat of index 0 with length 1, a length that match() and repeat() do not accept,
  // so a reader of the log can tell it apart.
  logCopy(RcmLoggedSymbol::repeat(0, 1, recent_[0]));
}

uint32_t RcmSymbolCoder::shortRepeatPrice(uint32_t state, uint32_t pos) const {
  // This is the whole price, as no length follows; it differs from repeatHeadPrice for index 0
  // only in the last bit.
  return bitPrice(probs_[MATCH_FLAG + 16 * state + posCtx(pos)], 1) +
         bitPrice(probs_[REPEAT_FLAG + state], 1) + bitPrice(probs_[PICK0 + state], 0) +
         bitPrice(probs_[LONG_REPEAT + 16 * state + posCtx(pos)], 0);
}

}  // namespace ykdec::tools
