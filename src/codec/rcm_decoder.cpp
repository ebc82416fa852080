// rcm_decoder.cpp: the RCM symbol loop.
//
// All decoding state (range, code, input position, output position, the
// symbol-kind state and the four recent distances) lives in locals of
// rcmDecode; the helpers below are force-inlined over them, so the compiler
// keeps it in registers. The range-decoder steps are the local-state twins
// of the rd* operations in range_decoder.h and behave bit for bit like them,
// also on corrupt input where `code` is not below `range`.
//
// Two copies of the symbol decoder are instantiated:
// - the fast one runs while the current input piece still holds at least
//   FAST_INPUT_MARGIN bytes, the most one symbol can take, so its byte pulls
//   do no bounds check and never fail; it is instantiated twice, for the
//   property byte the writer uses by default (its context shape as
//   constants) and for any other;
// - the careful one decodes one symbol at a time near the end of a piece and
//   refills through RcmInput. A failed or empty read is recorded once in
//   `err`; later pulls yield 0 without reading again, and the caller checks
//   `err` after the symbol, so whatever the remaining zero bits decode to
//   is dropped (any bytes they wrote lie inside the buffer, and a failed
//   decode reports none).
// One-byte pieces never enter the fast loop, so they exercise the careful
// path alone and must give the same results as large pieces.
//
// Output is written only inside out[0, outSize): a match is clipped to the
// space left, and its copy writes exactly its own bytes (no wide overrun),
// so bytes past `produced` stay untouched after an early end marker.
//
// The symbol code is shared by two reaches of history, a template parameter
// of every step that reads back: WholeBuffer, where out[0] is the stream's
// first byte (rcmDecode), and StreamWindow, where out[0] is byte `base` of the
// stream and anything before it is read from a FarHistory (rcmStreamDecode).
// The whole-buffer steps compile to what they were before the window form
// existed; the window form adds a check of each distance against the window,
// with the far reads out of line, and keeps a clipped match's rest for the
// next call.
#include "codec/rcm_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ykdec {
namespace {

#define YK_FORCE_INLINE [[gnu::always_inline]] inline

// Input taken by one symbol: each decision widens at most once, and the
// longest symbol is a new-distance match with a far distance: match flag,
// repeat flag, length (2 selectors + 8 tree bits), slot (6), 26 flat bits
// and 4 low bits.
inline constexpr uint32_t MAX_SYMBOL_DECISIONS = 1 + 1 + (2 + 8) + 6 + 26 + 4;
inline constexpr std::ptrdiff_t FAST_INPUT_MARGIN = MAX_SYMBOL_DECISIONS;
static_assert(MAX_SYMBOL_DECISIONS == 48);

// The largest distance value that a slot encodes stays within 32 bits.
static_assert((3ull << 30) + ((1ull << 26) - 1) * 16 + 15 == 0xFFFFFFFFull);

enum SymbolResult : uint32_t { SYMBOL_OK = 0, SYMBOL_END = 1, SYMBOL_BAD = 2 };

// Next state after a literal: 0 from 0 to 3, state - 3 from 4 to 9, state - 6
// from 10 and 11; computed rather than looked up to keep a load off the path
// to the next symbol's first probability.
YK_FORCE_INLINE uint32_t literalNextState(uint32_t state) {
  const uint32_t down = state < 10 ? 3 : 6;
  return state < 4 ? 0 : state - down;
}

// `ifSet` where `mask` is all ones, `ifClear` where it is 0. Written as
// arithmetic because the compiler turns a conditional into a branch here,
// and the outcome of a tree bit is close to random: such a branch is
// mispredicted about every other time.
YK_FORCE_INLINE uint32_t selectByMask(uint32_t mask, uint32_t ifSet, uint32_t ifClear) {
  return ifClear ^ ((ifClear ^ ifSet) & mask);
}

// The adapted probability after a bit given as `mask` (all ones for 1), in
// one expression for both outcomes: p - (p >> 5) after a 1, and after a 0
// p + ((2048 - p) >> 5), which equals p - ((p - 2017) >> 5) with the shift
// rounding towards minus infinity, as floor((2048 - p) / 32) is
// -ceil((p - 2048) / 32) = -floor((p - 2017) / 32).
inline constexpr uint32_t ADAPT_ZERO_TARGET = RD_PROB_SCALE - ((1u << RD_ADAPT_SHIFT) - 1);

YK_FORCE_INLINE uint32_t adaptedProb(uint32_t p, uint32_t mask) {
  const int32_t diff = static_cast<int32_t>(p - (ADAPT_ZERO_TARGET & ~mask));
  return p - static_cast<uint32_t>(diff >> RD_ADAPT_SHIFT);
}

struct Piece {
  const uint8_t* pos;
  const uint8_t* limit;
  ResultCode rc;
};

// Out of line and returning by value, so that the coder's locals never have
// their address taken.
[[gnu::noinline]] Piece fetchPiece(RcmInput& input) {
  const uint8_t* buf = nullptr;
  uint32_t size = 0;
  ResultCode rc = input.read(&buf, &size);
  if (rc == RES_OK && size == 0) rc = RES_CORRUPT_DATA;
  if (rc != RES_OK) return {nullptr, nullptr, rc};
  return {buf, buf + size, RES_OK};
}

struct Coder {
  uint32_t range;
  uint32_t code;
  const uint8_t* inPos;
  const uint8_t* inLimit;
  RcmInput* input;
  ResultCode err;  // first input failure of the careful path
};

struct Context {
  uint32_t outPos;
  uint32_t state;
  uint32_t lastByte;
  uint32_t rep0, rep1, rep2, rep3;
};

// The reach of rcmDecode: the buffer holds every byte produced.
struct WholeBuffer {
  static constexpr bool kWindowed = false;
};

// The reach of rcmStreamDecode: out[0] is byte `base` of the stream, and the
// bytes before it come from `far`. `base` is a multiple of 16, so out
// positions give the same position contexts as stream positions.
struct StreamWindow {
  static constexpr bool kWindowed = true;
  uint64_t base;
  FarHistory* far;   // null: nothing before out[0] can be read
  uint32_t pending;  // bytes of a match clipped at the window's end
  ResultCode err;    // first failed far read; later far bytes read as 0
};

struct Shape {
  uint32_t posMask;     // 2^posBits - 1
  uint32_t litPosMask;  // 2^litPosBits - 1
  uint32_t litCtxBits;
};

// The shape of the writer's default property byte (93), as constants: the
// fast loop specialised for it holds three values fewer in registers and
// computes the literal context in two steps.
struct DefaultShape {
  static constexpr uint32_t posMask = 3;
  static constexpr uint32_t litPosMask = 0;
  static constexpr uint32_t litCtxBits = 3;
};

template <bool kCareful>
YK_FORCE_INLINE uint32_t pullByte(Coder& c) {
  if constexpr (kCareful) {
    if (c.inPos == c.inLimit) [[unlikely]] {
      if (c.err != RES_OK) return 0;
      const Piece piece = fetchPiece(*c.input);
      c.err = piece.rc;
      c.inPos = piece.pos;
      c.inLimit = piece.limit;
      if (piece.rc != RES_OK) return 0;
    }
  }
  return *c.inPos++;
}

template <bool kCareful>
YK_FORCE_INLINE void widen(Coder& c) {
  if (c.range < RD_MIN_RANGE) {
    c.range <<= 8;
    c.code = (c.code << 8) | pullByte<kCareful>(c);
  }
}

// Widens as `widen` does and returns range >> RD_PROB_BITS, the unit of the
// next decision's bound. With kSteady on the fast path the widening takes no
// branch: whether a bit of a literal needs it is close to random, so the
// branch would be mispredicted about once per input byte. Both candidates of
// the unit are shifted from the old range ((range << 8) >> 11 is range >> 3
// when range is below 2^24), so the choice adds one step to the decision's
// chain. The byte at inPos is read whether it is taken or not: the fast
// path's margin keeps it inside the piece. Measured side by side, this pays
// in the plain literal's tree only (about 2% on binaries): in the guided
// literal, the other trees and the flat bits the extra instructions cost more
// than the mispredictions they save.
template <bool kCareful, bool kSteady>
YK_FORCE_INLINE uint32_t widenedRangeUnit(Coder& c) {
#if defined(__GNUC__) && defined(__x86_64__) && !defined(YKDEC_PORTABLE_TREE_BITS)
  if constexpr (kSteady && !kCareful) {
    uint32_t range = c.range;
    uint32_t code = c.code;
    const uint8_t* pos = c.inPos;
    uint32_t unit = range >> RD_PROB_BITS;
    const uint32_t unitIfWide = range >> (RD_PROB_BITS - 8);
    const uint32_t rangeIfWide = range << 8;
    const uint32_t codeIfWide = (code << 8) | *pos;
    // The borrow of the comparison is the widening: it also steps inPos.
    asm("cmpl %[minRange], %[range]\n\t"
        "cmovbl %[unitIfWide], %[unit]\n\t"
        "cmovbl %[codeIfWide], %[code]\n\t"
        "cmovbl %[rangeIfWide], %[range]\n\t"
        "adcq $0, %[pos]"
        : [unit] "+r"(unit), [range] "+r"(range), [code] "+r"(code), [pos] "+r"(pos)
        : [minRange] "i"(RD_MIN_RANGE), [unitIfWide] "r"(unitIfWide),
          [rangeIfWide] "r"(rangeIfWide), [codeIfWide] "r"(codeIfWide)
        : "cc");
    c.range = range;
    c.code = code;
    c.inPos = pos;
    return unit;
  }
#endif
  widen<kCareful>(c);
  return c.range >> RD_PROB_BITS;
}

// Adaptive bit with a branch on the outcome: for the flags, whose outcome
// steers the code that follows anyway.
template <bool kCareful>
YK_FORCE_INLINE uint32_t decodeFlag(Coder& c, uint32_t* prob) {
  widen<kCareful>(c);
  const uint32_t p = *prob;
  const uint32_t bound = (c.range >> RD_PROB_BITS) * p;
  if (c.code < bound) {
    c.range = bound;
    *prob = p + ((RD_PROB_SCALE - p) >> RD_ADAPT_SHIFT);
    return 0;
  }
  c.range -= bound;
  c.code -= bound;
  *prob = p - (p >> RD_ADAPT_SHIFT);
  return 1;
}

// Adaptive bit on `prob`, whose value the caller has already loaded into
// `p`, without a branch on the outcome: for tree bits, whose outcomes are
// close to random and only feed the next index. `p` becomes `next1` after a
// 1 bit and `next0` after a 0 bit: the probability of the node that each
// outcome leads to, when the caller has loaded it ahead. kSteady: widening
// without a branch (widenedRangeUnit).
template <bool kCareful, bool kSteady = false>
YK_FORCE_INLINE uint32_t decodeBitChoosing(Coder& c, uint32_t* prob, uint32_t& p,
                                           uint32_t next0, uint32_t next1) {
  const uint32_t cur = p;
  const uint32_t bound = widenedRangeUnit<kCareful, kSteady>(c) * cur;
#if defined(__GNUC__) && defined(__x86_64__) && !defined(YKDEC_PORTABLE_TREE_BITS)
  // Conditional moves take one step after the comparison and keep the
  // outcome off the branch predictor; the compiler would emit a branch or a
  // longer mask sequence instead. The borrow of the comparison gives the
  // mask of a 0 bit. Measured side by side (ykdec_bench_rcm, gcc 12 -O3),
  // the portable form below (YKDEC_PORTABLE_TREE_BITS) takes about 15% more
  // time: 19.0 against 16.3 ms for the 4 MiB text sample, 46.2 against
  // 40.8 ms for the binary one.
  const uint32_t rangeIfOne = c.range - bound;
  const uint32_t codeIfOne = c.code - bound;
  uint32_t range = bound;
  uint32_t code = c.code;
  uint32_t next = next0;
  uint32_t zeroMask;
  asm("cmpl %[bound], %[code]\n\t"
      "cmovael %[rangeIfOne], %[range]\n\t"
      "cmovael %[codeIfOne], %[code]\n\t"
      "cmovael %[next1], %[next]\n\t"
      "sbbl %[zeroMask], %[zeroMask]"
      : [range] "+r"(range), [code] "+r"(code), [next] "+r"(next), [zeroMask] "=r"(zeroMask)
      : [bound] "r"(bound), [rangeIfOne] "r"(rangeIfOne), [codeIfOne] "r"(codeIfOne),
        [next1] "r"(next1)
      : "cc");
  c.range = range;
  c.code = code;
  p = next;
  const uint32_t mask = ~zeroMask;
  const uint32_t bit = zeroMask + 1;
#else
  const uint32_t bit = c.code >= bound ? 1u : 0u;
  const uint32_t mask = 0u - bit;
  c.range = (bound & ~mask) | ((c.range - bound) & mask);
  c.code -= bound & mask;
  p = selectByMask(mask, next1, next0);
#endif
  *prob = adaptedProb(cur, mask);
  return bit;
}

// The same for a bit whose outcome leads to no further node.
template <bool kCareful, bool kSteady = false>
YK_FORCE_INLINE uint32_t decodeBitWith(Coder& c, uint32_t* prob, uint32_t p) {
  return decodeBitChoosing<kCareful, kSteady>(c, prob, p, 0, 0);
}

// Adaptive bit on a tree whose next node is known to be tree[2m] or
// tree[2m + 1]: both children are loaded while the bit is still being
// decided, so the next decision need not wait for a load that depends on
// this one. `p` holds the probability of node m on entry and that of the
// chosen child on return.
template <bool kCareful, bool kSteady = false>
YK_FORCE_INLINE uint32_t decodeTreeBitAhead(Coder& c, uint32_t* tree, uint32_t& m,
                                            uint32_t& p) {
  const uint32_t next0 = tree[2 * m];
  const uint32_t next1 = tree[2 * m + 1];
  const uint32_t bit = decodeBitChoosing<kCareful, kSteady>(c, tree + m, p, next0, next1);
  m = 2 * m + bit;
  return bit;
}

// Bit tree, most significant bit first: node m is tree[m]. All levels but
// the last load their children ahead, so no read leaves the tree.
template <bool kCareful, uint32_t kBits, bool kSteady = false>
YK_FORCE_INLINE uint32_t treeMsb(Coder& c, uint32_t* tree) {
  uint32_t m = 1;
  uint32_t p = tree[1];
  for (uint32_t i = 0; i + 1 < kBits; ++i) decodeTreeBitAhead<kCareful, kSteady>(c, tree, m, p);
  m = 2 * m + decodeBitWith<kCareful, kSteady>(c, tree + m, p);
  return m - (1u << kBits);
}

// Reverse bit tree of `numBits` (1 or more) bits: the nodes of treeMsb, the
// first bit decoded being the least significant of the value.
template <bool kCareful>
YK_FORCE_INLINE uint32_t treeLsb(Coder& c, uint32_t* tree, uint32_t numBits) {
  uint32_t m = 1;
  uint32_t p = tree[1];
  uint32_t value = 0;
  for (uint32_t i = 0; i + 1 < numBits; ++i)
    value |= decodeTreeBitAhead<kCareful>(c, tree, m, p) << i;
  return value | decodeBitWith<kCareful>(c, tree + m, p) << (numBits - 1);
}

template <bool kCareful>
YK_FORCE_INLINE uint32_t flatBits(Coder& c, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    widen<kCareful>(c);
    c.range >>= 1;
    const uint32_t bit = c.code >= c.range ? 1u : 0u;
    c.code -= c.range & (0u - bit);
    value = (value << 1) | bit;
  }
  return value;
}

// The length model at `model`: a length symbol 0 to 271.
template <bool kCareful>
YK_FORCE_INLINE uint32_t decodeLength(Coder& c, uint32_t* model, uint32_t posCtx) {
  if (decodeFlag<kCareful>(c, model + RCM_LEN_SELECT1) == 0)
    return treeMsb<kCareful, RCM_LEN_SHORT_BITS>(c, model + RCM_LEN_SHORT + 8 * posCtx);
  if (decodeFlag<kCareful>(c, model + RCM_LEN_SELECT2) == 0)
    return 8 + treeMsb<kCareful, RCM_LEN_SHORT_BITS>(c, model + RCM_LEN_MIDDLE + 8 * posCtx);
  return 16 + treeMsb<kCareful, RCM_LEN_LONG_BITS>(c, model + RCM_LEN_LONG);
}

// A distance value; RCM_END_MARKER ends the stream.
template <bool kCareful>
YK_FORCE_INLINE uint32_t decodeDistance(Coder& c, uint32_t* probs, uint32_t lenSymbol) {
  const uint32_t lenClass = lenSymbol < RCM_LEN_CLASSES - 1 ? lenSymbol : RCM_LEN_CLASSES - 1;
  const uint32_t slot =
      treeMsb<kCareful, RCM_SLOT_BITS>(c, probs + RCM_SLOT_TREES + (lenClass << RCM_SLOT_BITS));
  if (slot < RCM_FIRST_MID_SLOT) return slot;
  const uint32_t n = (slot >> 1) - 1;
  const uint32_t base = (2 | (slot & 1)) << n;
  if (slot < RCM_FIRST_FAR_SLOT)
    return base + treeLsb<kCareful>(c, probs + (RCM_MID_DIST - 1) + base - slot, n);
  const uint32_t high = flatBits<kCareful>(c, n - RCM_LOW_DIST_BITS);
  const uint32_t low = treeLsb<kCareful>(c, probs + RCM_LOW_DIST, RCM_LOW_DIST_BITS);
  return base + (high << RCM_LOW_DIST_BITS) + low;
}

// Match copy in kChunk-byte moves, for dist and count of at least kChunk:
// every move reads bytes at least kChunk back, all final already.
template <uint32_t kChunk>
YK_FORCE_INLINE void copyChunks(uint8_t* dst, uint32_t dist, uint32_t count) {
  uint8_t* const end = dst + count;
  do {
    std::memcpy(dst, dst - dist, kChunk);
    dst += kChunk;
  } while (end - dst >= static_cast<std::ptrdiff_t>(kChunk));
  // The tail as one move ending at `end`, rewriting some bytes with the
  // values they already hold.
  if (dst != end) std::memcpy(end - kChunk, end - kChunk - dist, kChunk);
}

// A match of 2 to 8 bytes from at least 8 bytes back: two 2-byte moves at
// its ends and two 4-byte moves at its ends, which cover it for any of these
// lengths; below 4 bytes the 4-byte moves go to a scratch buffer instead. No
// branch on the length, which is close to random for short matches, and no
// byte past the match is read or written. Returns the last byte.
YK_FORCE_INLINE uint32_t copyShortMatch(uint8_t* dst, uint32_t dist, uint32_t count) {
  const uint8_t* const src = dst - dist;
  uint8_t scratch[8];
  const uint32_t wideTail = count >= 4 ? count - 4 : 0;
  // The compiler makes a branch of this choice, missed for about a third of
  // the short matches; a conditional move costs one step (about 1.5% on
  // binaries).
  uint8_t* wideDst = dst;
#if defined(__GNUC__) && defined(__x86_64__) && !defined(YKDEC_PORTABLE_TREE_BITS)
  asm("cmpl $4, %[count]\n\t"
      "cmovbq %[scratch], %[wideDst]"
      : [wideDst] "+r"(wideDst)
      : [count] "r"(count), [scratch] "r"(static_cast<uint8_t*>(scratch))
      : "cc");
#else
  if (count < 4) wideDst = scratch;
#endif
  uint16_t head2, tail2;
  uint32_t head4, tail4;
  std::memcpy(&head2, src, 2);
  std::memcpy(&tail2, src + count - 2, 2);
  std::memcpy(&head4, src, 4);
  std::memcpy(&tail4, src + wideTail, 4);
  std::memcpy(dst, &head2, 2);
  std::memcpy(dst + count - 2, &tail2, 2);
  std::memcpy(wideDst, &head4, 4);
  std::memcpy(wideDst + wideTail, &tail4, 4);
  return src[count - 1];
}

// Copies `count` bytes from `dist` bytes back, with the result of a forward
// byte-by-byte copy, writing exactly dst[0, count): bytes past the match may
// be the untouched rest of the buffer after an early end marker. Fixed-size
// moves keep the common short matches free of library calls.
YK_FORCE_INLINE void copyMatch(uint8_t* dst, uint32_t dist, uint32_t count) {
  if (dist >= 16 && count >= 16) {
    copyChunks<16>(dst, dist, count);
  } else if (dist >= 8 && count >= 8) {
    copyChunks<8>(dst, dist, count);
  } else if (dist >= count) {
    // Below 8 bytes without overlap: a head and a tail move that may cover
    // the same bytes twice; the source ends at or before dst.
    const uint8_t* const src = dst - dist;
    if (count >= 4) {
      std::memcpy(dst, src, 4);
      std::memcpy(dst + count - 4, src + count - 4, 4);
    } else if (count >= 2) {
      std::memcpy(dst, src, 2);
      std::memcpy(dst + count - 2, src + count - 2, 2);
    } else {
      dst[0] = src[0];
    }
  } else if (dist == 1) {
    std::memset(dst, dst[-1], count);
  } else {
    const uint8_t* src = dst - dist;
    for (uint32_t i = 0; i < count; ++i) dst[i] = src[i];
  }
}

// Far bytes [pos, pos + size) of a windowed stream, out of line: the slow path
// of a distance that reaches before the window. A failure (or no far history)
// is kept in r.err, which stops the loop after the symbol, and gives zeros.
[[gnu::noinline]] void readFar(StreamWindow& r, uint64_t pos, uint8_t* dst, uint32_t size) {
  ResultCode rc = r.err;
  if (rc == RES_OK) rc = r.far != nullptr ? r.far->read(pos, dst, size) : RES_UNSUPPORTED;
  if (rc != RES_OK) {
    r.err = rc;
    std::memset(dst, 0, size);
  }
}

// Byte at distance `dist` (validated: within the stream) before out[outPos].
template <class R>
YK_FORCE_INLINE uint32_t byteBack(R& r, const uint8_t* out, uint32_t outPos, uint32_t dist) {
  if constexpr (R::kWindowed) {
    if (dist > outPos) [[unlikely]] {
      uint8_t byte = 0;
      readFar(r, r.base + outPos - dist, &byte, 1);
      return byte;
    }
  }
  return out[outPos - dist];
}

// True when `dist` back from out[outPos] reaches before the stream's start.
template <class R>
YK_FORCE_INLINE bool beforeStart(const R& r, uint32_t outPos, uint32_t dist) {
  if constexpr (R::kWindowed) return dist > r.base + outPos;
  return dist > outPos;
}

// Literal in guided mode, after a match or repeat: while the decoded bits
// equal those of `matchByte` (the byte at the most recent distance), each bit
// uses the tree chosen by that byte's bit (offs = 0x100); after the first
// difference offs is 0 and the plain tree takes over. Returns the byte plus
// 0x100.
//
// As in decodeTreeBitAhead, the probability that each outcome leads to is
// loaded before the bit is decided; the last bit has no next node, so it goes
// without.
template <bool kCareful>
YK_FORCE_INLINE uint32_t decodeGuidedLiteral(Coder& c, uint32_t* lit, uint32_t matchByte) {
  uint32_t sym = 1;
  uint32_t guide = matchByte << 1;
  uint32_t offs = 0x100;
  uint32_t g = guide & offs;
  uint32_t* prob = lit + offs + g + sym;
  uint32_t p = *prob;
  // Unrolled: as a loop its exit is a branch among the widening branches,
  // which the predictor misses (measured about 2% on binaries).
#pragma GCC unroll 7
  for (int i = 0; i < 7; ++i) {
    guide <<= 1;
    // The tree offset after a 0 bit and after a 1 bit.
    const uint32_t offs0 = offs & ~g;
    const uint32_t offs1 = offs & g;
    uint32_t* const next0 = lit + offs0 + (guide & offs0) + 2 * sym;
    uint32_t* const next1 = lit + offs1 + (guide & offs1) + 2 * sym + 1;
    const uint32_t p0 = *next0;
    const uint32_t p1 = *next1;
    const uint32_t bit = decodeBitChoosing<kCareful>(c, prob, p, p0, p1);
    const uint32_t mask = 0u - bit;
    sym = 2 * sym + bit;
    offs = selectByMask(mask, offs1, offs0);
    g = guide & offs;
    prob = lit + offs + g + sym;
  }
  return 2 * sym + decodeBitWith<kCareful>(c, prob, p);
}

// A literal byte, in the literal context of the previous byte and the
// position: plain after a literal, guided after a match or repeat.
template <bool kCareful, class S, class R>
YK_FORCE_INLINE void decodeLiteral(Coder& c, Context& x, uint32_t* probs, uint8_t* out,
                                   const S& shape, uint32_t state, R& r) {
  const uint32_t litCtx = (x.lastByte >> (8 - shape.litCtxBits)) +
                          ((x.outPos & shape.litPosMask) << shape.litCtxBits);
  uint32_t* const lit = probs + RCM_LITERALS + RCM_LIT_PROBS * litCtx;
  uint32_t sym;
  if (state < RCM_LIT_STATES)
    sym = 0x100 + treeMsb<kCareful, 8, true>(c, lit);
  else
    sym = decodeGuidedLiteral<kCareful>(c, lit, byteBack(r, out, x.outPos, x.rep0));
  const uint32_t byte = sym - 0x100;
  out[x.outPos++] = static_cast<uint8_t>(byte);
  x.lastByte = byte;
  x.state = literalNextState(state);
}

// A match at a new distance, after its repeat flag gave 0: the recent
// distances move down one place and the new one becomes rep0. False for the
// end marker.
template <bool kCareful>
YK_FORCE_INLINE bool decodeNewMatch(Coder& c, Context& x, uint32_t* probs, uint32_t state,
                                    uint32_t posCtx, uint32_t& lenSymbol) {
  x.rep3 = x.rep2;
  x.rep2 = x.rep1;
  x.rep1 = x.rep0;
  x.state = state < RCM_LIT_STATES ? 7 : 10;
  lenSymbol = decodeLength<kCareful>(c, probs + RCM_MATCH_LEN, posCtx);
  const uint32_t dist = decodeDistance<kCareful>(c, probs, lenSymbol);
  if (dist == RCM_END_MARKER) [[unlikely]]
    return false;
  x.rep0 = dist + 1;
  return true;
}

// Repeat selection, after the repeat flag gave 1: picks one of the four
// recent distances and moves it to rep0, the others keeping their order.
// True for a single-byte repeat of rep0, which has no length.
template <bool kCareful>
YK_FORCE_INLINE bool selectRepeat(Coder& c, Context& x, uint32_t* probs, uint32_t state,
                                  uint32_t posCtx) {
  if (decodeFlag<kCareful>(c, probs + RCM_PICK0 + state) == 0)
    return decodeFlag<kCareful>(
               c, probs + RCM_LONG_REPEAT + RCM_POS_STATES_MAX * state + posCtx) == 0;
  uint32_t dist;
  if (decodeFlag<kCareful>(c, probs + RCM_PICK1 + state) == 0) {
    dist = x.rep1;
  } else {
    if (decodeFlag<kCareful>(c, probs + RCM_PICK2 + state) == 0) {
      dist = x.rep2;
    } else {
      dist = x.rep3;
      x.rep3 = x.rep2;
    }
    x.rep2 = x.rep1;
  }
  x.rep1 = x.rep0;
  x.rep0 = dist;
  return false;
}

// A single-byte repeat: the byte at rep0. Every recent distance is at most
// outPos once outPos is at least 1.
template <class R>
YK_FORCE_INLINE uint32_t putRepeatByte(Context& x, uint8_t* out, uint32_t state, R& r) {
  if (beforeStart(r, x.outPos, 1)) [[unlikely]]
    return SYMBOL_BAD;
  x.state = state < RCM_LIT_STATES ? 9 : 11;
  const uint32_t byte = byteBack(r, out, x.outPos, x.rep0);
  out[x.outPos++] = static_cast<uint8_t>(byte);
  x.lastByte = byte;
  return SYMBOL_OK;
}

// The part of a windowed match whose source starts before out[0]: the bytes
// before out[0] from the far history, the rest from the window as usual.
[[gnu::noinline]] void copyFarMatch(StreamWindow& r, uint8_t* out, uint32_t outPos, uint32_t dist,
                                    uint32_t count) {
  const uint32_t far = std::min(count, dist - outPos);
  readFar(r, r.base + outPos - dist, out + outPos, far);
  if (count > far) copyMatch(out + outPos + far, dist, count - far);
}

// A match of `count` bytes at rep0, clipped to the space left; in a window the
// clipped rest is kept for the next call.
template <class R>
YK_FORCE_INLINE uint32_t putMatch(Context& x, uint8_t* out, uint32_t outSize, uint32_t count,
                                  R& r) {
  const uint32_t dist = x.rep0;
  if (beforeStart(r, x.outPos, dist)) [[unlikely]]
    return SYMBOL_BAD;
  const uint32_t room = outSize - x.outPos;
  if constexpr (R::kWindowed) {
    if (count > room) {
      r.pending = count - room;
      count = room;
    }
  } else {
    if (count > room) count = room;
  }
  uint8_t* const dst = out + x.outPos;
  if constexpr (R::kWindowed) {
    if (dist > x.outPos) [[unlikely]] {
      copyFarMatch(r, out, x.outPos, dist, count);
      x.lastByte = dst[count - 1];
      x.outPos += count;
      return SYMBOL_OK;
    }
  }
  if (count <= 8 && count >= 2 && dist >= 8) {
    x.lastByte = copyShortMatch(dst, dist, count);
  } else {
    copyMatch(dst, dist, count);
    x.lastByte = dst[count - 1];
  }
  x.outPos += count;
  return SYMBOL_OK;
}

// One symbol. SYMBOL_BAD for a single-byte repeat at position 0 or a back
// distance beyond the bytes produced. The caller guarantees outPos < outSize.
template <bool kCareful, class S, class R>
YK_FORCE_INLINE uint32_t decodeSymbol(Coder& c, Context& x, uint32_t* probs, uint8_t* out,
                                      uint32_t outSize, const S& shape, R& r) {
  const uint32_t posCtx = x.outPos & shape.posMask;
  const uint32_t state = x.state;

  if (decodeFlag<kCareful>(c, probs + RCM_MATCH_FLAG + RCM_POS_STATES_MAX * state + posCtx) == 0) {
    decodeLiteral<kCareful>(c, x, probs, out, shape, state, r);
    return SYMBOL_OK;
  }
  uint32_t lenSymbol;
  if (decodeFlag<kCareful>(c, probs + RCM_REPEAT_FLAG + state) == 0) {
    if (!decodeNewMatch<kCareful>(c, x, probs, state, posCtx, lenSymbol)) [[unlikely]]
      return SYMBOL_END;
  } else {
    if (selectRepeat<kCareful>(c, x, probs, state, posCtx)) return putRepeatByte(x, out, state, r);
    x.state = state < RCM_LIT_STATES ? 8 : 11;
    lenSymbol = decodeLength<kCareful>(c, probs + RCM_REPEAT_LEN, posCtx);
  }
  return putMatch(x, out, outSize, lenSymbol + RCM_MIN_MATCH, r);
}

// Symbols on the fast path while the piece holds enough input for one.
template <class S, class R>
YK_FORCE_INLINE uint32_t decodeFastRun(Coder& c, Context& x, uint32_t* probs, uint8_t* out,
                                       uint32_t outSize, const S& shape, R& r) {
  uint32_t result = SYMBOL_OK;
  while (x.outPos < outSize && c.inLimit - c.inPos >= FAST_INPUT_MARGIN) {
    result = decodeSymbol<false>(c, x, probs, out, outSize, shape, r);
    if (result != SYMBOL_OK) [[unlikely]]
      break;
    if constexpr (R::kWindowed) {
      if (r.err != RES_OK) [[unlikely]]
        break;
    }
  }
  return result;
}

// The window's run of symbols into out[x.outPos, outSize), until it is full
// or an end marker is met (`ended`): rcmDecode's loop plus the far reads'
// failure, r.err, returned after the symbol that met it. `written` follows
// the bytes decoded from real input: a symbol that ran out of input decoded
// zeros, and what it wrote does not count. rcmDecode keeps its own copy of
// this loop: through this function (its result and `ended` passed back) the
// whole-buffer decode measured 2-3% slower on the text sample.
YK_FORCE_INLINE ResultCode decodeWindowSymbols(Coder& c, Context& x, uint32_t* probs, uint8_t* out,
                                               uint32_t outSize, const Shape& shape,
                                               StreamWindow& r, uint32_t& written, bool& ended) {
  const bool defaultShape = shape.posMask == DefaultShape::posMask &&
                            shape.litPosMask == DefaultShape::litPosMask &&
                            shape.litCtxBits == DefaultShape::litCtxBits;
  for (;;) {
    uint32_t result = defaultShape ? decodeFastRun(c, x, probs, out, outSize, DefaultShape{}, r)
                                   : decodeFastRun(c, x, probs, out, outSize, shape, r);
    YK_RETURN_IF_ERROR(r.err);
    written = x.outPos;
    if (result == SYMBOL_OK && x.outPos < outSize) {
      result = decodeSymbol<true>(c, x, probs, out, outSize, shape, r);
      YK_RETURN_IF_ERROR(c.err);
      YK_RETURN_IF_ERROR(r.err);
      written = x.outPos;
    }
    YK_FAIL_IF(result == SYMBOL_BAD, RES_CORRUPT_DATA);
    if (result == SYMBOL_END || x.outPos == outSize) {
      ended = result == SYMBOL_END;
      return RES_OK;
    }
  }
}

// The widening that the last decision left pending.
YK_FORCE_INLINE ResultCode finishInput(Coder& c) {
  if (c.range < RD_MIN_RANGE) {
    pullByte<true>(c);
    YK_RETURN_IF_ERROR(c.err);
  }
  return RES_OK;
}

Shape shapeOf(const RcmProps& props) {
  return {(1u << props.posBits) - 1, (1u << props.litPosBits) - 1, props.litCtxBits};
}

}  // namespace

ResultCode rcmParseProps(RcmProps& props, const uint8_t* data, uint32_t size) {
  YK_FAIL_IF(size < RCM_PROPS_MIN_SIZE, RES_CORRUPT_DATA);
  uint32_t d = data[0];
  YK_FAIL_IF(d >= RCM_PROPS_LIMIT, RES_CORRUPT_DATA);
  props.litCtxBits = d % 9;
  d /= 9;
  props.litPosBits = d % 5;
  props.posBits = d / 5;
  return RES_OK;
}

ResultCode rcmDecode(RcmDecoder& decoder, RcmInput& input, uint8_t* out, uint32_t outSize,
                     uint32_t& produced) {
  produced = 0;
  decoder.outWritten = 0;
  uint32_t* const probs = decoder.probs;
  std::fill_n(probs, rcmProbCount(decoder.props), RD_PROB_INIT);

  Coder c{0xFFFFFFFFu, 0, nullptr, nullptr, &input, RES_OK};
  for (uint32_t i = 0; i < RD_START_BYTES; ++i) c.code = (c.code << 8) | pullByte<true>(c);
  YK_RETURN_IF_ERROR(c.err);

  if (outSize != 0) {
    Context x{0, 0, 0, 1, 1, 1, 1};
    WholeBuffer whole;
    const Shape shape = shapeOf(decoder.props);
    const bool defaultShape = shape.posMask == DefaultShape::posMask &&
                              shape.litPosMask == DefaultShape::litPosMask &&
                              shape.litCtxBits == DefaultShape::litCtxBits;
    for (;;) {
      uint32_t result = defaultShape
                            ? decodeFastRun(c, x, probs, out, outSize, DefaultShape{}, whole)
                            : decodeFastRun(c, x, probs, out, outSize, shape, whole);
      decoder.outWritten = x.outPos;
      if (result == SYMBOL_OK && x.outPos < outSize) {
        // A symbol that ran out of input decoded zeros: what it wrote does
        // not count.
        result = decodeSymbol<true>(c, x, probs, out, outSize, shape, whole);
        YK_RETURN_IF_ERROR(c.err);
        decoder.outWritten = x.outPos;
      }
      YK_FAIL_IF(result == SYMBOL_BAD, RES_CORRUPT_DATA);
      if (result == SYMBOL_END || x.outPos == outSize) break;
    }
    YK_RETURN_IF_ERROR(finishInput(c));
    produced = x.outPos;
  }

  decoder.inPos = c.inPos;
  decoder.inLimit = c.inLimit;
  return RES_OK;
}

ResultCode rcmStreamStart(RcmStream& s, RcmInput& input) {
  s.base = 0;
  s.outPos = 0;
  s.written = 0;
  s.finished = false;
  s.farError = RES_OK;
  s.state = 0;
  s.lastByte = 0;
  s.rep0 = s.rep1 = s.rep2 = s.rep3 = 1;
  s.pending = 0;
  std::fill_n(s.probs, rcmProbCount(s.props), RD_PROB_INIT);

  Coder c{0xFFFFFFFFu, 0, nullptr, nullptr, &input, RES_OK};
  for (uint32_t i = 0; i < RD_START_BYTES; ++i) c.code = (c.code << 8) | pullByte<true>(c);
  s.range = c.range;
  s.code = c.code;
  s.inPos = c.inPos;
  s.inLimit = c.inLimit;
  s.input = &input;
  YK_RETURN_IF_ERROR(c.err);
  s.finished = s.outSize == 0;
  return RES_OK;
}

ResultCode rcmStreamDecode(RcmStream& s, uint8_t* window, uint32_t limit) {
  if (s.finished) return RES_OK;
  // The window's end for this call, and whether it is the stream's.
  const uint64_t left = s.outSize - s.base;
  const bool last = left <= limit;
  const uint32_t end = last ? static_cast<uint32_t>(left) : limit;

  Coder c{s.range, s.code, s.inPos, s.inLimit, s.input, RES_OK};
  Context x{s.outPos, s.state, s.lastByte, s.rep0, s.rep1, s.rep2, s.rep3};
  StreamWindow r{s.base, s.far, 0, RES_OK};
  ResultCode rc = RES_OK;
  bool ended = false;
  if (s.pending != 0 && x.outPos < end) {
    // The rest of the match that the last call's window cut; its distance
    // was checked then.
    static_cast<void>(putMatch(x, window, end, s.pending, r));
    rc = r.err;
    if (rc == RES_OK) s.written = x.outPos;
  } else {
    r.pending = s.pending;
  }
  if (rc == RES_OK && x.outPos < end)
    rc = decodeWindowSymbols(c, x, s.probs, window, end, shapeOf(s.props), r, s.written, ended);

  s.range = c.range;
  s.code = c.code;
  s.inPos = c.inPos;
  s.inLimit = c.inLimit;
  s.outPos = x.outPos;
  s.state = x.state;
  s.lastByte = x.lastByte;
  s.rep0 = x.rep0;
  s.rep1 = x.rep1;
  s.rep2 = x.rep2;
  s.rep3 = x.rep3;
  s.pending = r.pending;
  s.farError = c.err == RES_OK ? r.err : RES_OK;
  YK_RETURN_IF_ERROR(rc);
  if (ended || (last && x.outPos == end)) {
    YK_RETURN_IF_ERROR(finishInput(c));
    s.inPos = c.inPos;
    s.inLimit = c.inLimit;
    s.finished = true;
  }
  return RES_OK;
}

ResultCode rcmStreamSlide(RcmStream& s, uint8_t* window, uint32_t keep, uint32_t& dropped) {
  dropped = 0;
  if (s.outPos <= keep) return RES_OK;
  const uint32_t drop = (s.outPos - keep) & ~15u;
  if (drop == 0) return RES_OK;
  if (s.far != nullptr) YK_RETURN_IF_ERROR(s.far->keep(window, drop));
  std::memmove(window, window + drop, s.outPos - drop);
  s.outPos -= drop;
  s.written = s.written > drop ? s.written - drop : 0;
  s.base += drop;
  dropped = drop;
  return RES_OK;
}

}  // namespace ykdec
