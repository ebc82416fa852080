// rcm_decoder.h: the RCM decoder, an LZ77 stream coded bit by bit.
//
// An RCM stream is a sequence of symbols (a literal byte, a match at a new
// distance, a repeat of one of the four most recent distances) whose bits go
// through the adaptive range decoder of range_decoder.h. The decoder does not
// stream: the caller supplies a buffer for the whole output, and that buffer
// is the only history, so there is no window and no distance limit other
// than the bytes already produced. One call decodes one stream from its first
// byte until the buffer is full or the stream's end marker is met.
//
// The streamed form (RcmStream) keeps the same decoder's state between calls
// instead: each call fills a window buffer up to a limit and returns, the
// caller hands the new bytes on and slides the window down, keeping its last
// bytes as history. A distance that reaches before the window is served by a
// FarHistory, which holds the bytes that left the window.
//
// The probabilities live in one caller-owned array of rcmProbCount() 32-bit
// elements, divided into groups at fixed first indices so that every element
// is found by one multiply-add; the RCM_ constants below are that layout.
#pragma once

#include <cstdint>

#include "codec/far_history.h"
#include "codec/range_decoder.h"
#include "io/result_code.h"

namespace ykdec {

// Property block: byte 0 is (posBits * 5 + litPosBits) * 9 + litCtxBits and
// must be below RCM_PROPS_LIMIT; bytes 1 to 4 must be present but are never
// read; later bytes are ignored.
inline constexpr uint32_t RCM_PROPS_MIN_SIZE = 5;
inline constexpr uint32_t RCM_PROPS_LIMIT = 225;

/// Number of values of the symbol-kind state.
inline constexpr uint32_t RCM_STATE_COUNT = 12;
/// States below this follow a literal (or the start); the others follow a
/// match or repeat, after which literals are decoded in guided mode.
inline constexpr uint32_t RCM_LIT_STATES = 7;
/// Shortest match; a length symbol s means a match of s + RCM_MIN_MATCH bytes.
inline constexpr uint32_t RCM_MIN_MATCH = 2;
/// Distance value that marks the end of the stream.
inline constexpr uint32_t RCM_END_MARKER = 0xFFFFFFFFu;
/// Stride of the groups indexed by 16 * state + posCtx, whatever posBits is.
inline constexpr uint32_t RCM_POS_STATES_MAX = 16;

// First indices of the probability groups: doc/format.md, "Probability layout".
inline constexpr uint32_t RCM_MATCH_FLAG = 0;     // 192: 16 * state + posCtx
inline constexpr uint32_t RCM_REPEAT_FLAG = 192;  // 12: state
inline constexpr uint32_t RCM_PICK0 = 204;        // 12: state
inline constexpr uint32_t RCM_PICK1 = 216;        // 12: state
inline constexpr uint32_t RCM_PICK2 = 228;        // 12: state
inline constexpr uint32_t RCM_LONG_REPEAT = 240;  // 192: 16 * state + posCtx
inline constexpr uint32_t RCM_SLOT_TREES = 432;   // 4 six-bit trees, 64 apart
inline constexpr uint32_t RCM_MID_DIST = 688;     // 114: reverse trees of slots 4 to 13
inline constexpr uint32_t RCM_LOW_DIST = 802;     // 16: one 4-bit reverse tree
inline constexpr uint32_t RCM_MATCH_LEN = 818;    // 514: length model
inline constexpr uint32_t RCM_REPEAT_LEN = 1332;  // 514: length model
inline constexpr uint32_t RCM_LITERALS = 1846;    // 768 per literal context
inline constexpr uint32_t RCM_BASE_PROBS = RCM_LITERALS;
inline constexpr uint32_t RCM_LIT_PROBS = 768;

// Offsets inside a length model.
inline constexpr uint32_t RCM_LEN_SELECT1 = 0;  // 0: a symbol from a short tree
inline constexpr uint32_t RCM_LEN_SELECT2 = 1;  // 0: from a middle tree, 1: the long tree
inline constexpr uint32_t RCM_LEN_SHORT = 2;    // 16 three-bit trees, 8 apart: 0 to 7
inline constexpr uint32_t RCM_LEN_MIDDLE = 130;  // 16 three-bit trees, 8 apart: 8 to 15
inline constexpr uint32_t RCM_LEN_LONG = 258;    // one eight-bit tree: 16 to 271
inline constexpr uint32_t RCM_LEN_SHORT_BITS = 3;
inline constexpr uint32_t RCM_LEN_LONG_BITS = 8;
inline constexpr uint32_t RCM_LEN_MODEL_PROBS = 514;

// Distances.
inline constexpr uint32_t RCM_SLOT_BITS = 6;
inline constexpr uint32_t RCM_LEN_CLASSES = 4;
/// First slot whose low bits come from RCM_MID_DIST; slots below are the value.
inline constexpr uint32_t RCM_FIRST_MID_SLOT = 4;
/// First slot coded as flat bits plus RCM_LOW_DIST_BITS low bits.
inline constexpr uint32_t RCM_FIRST_FAR_SLOT = 14;
inline constexpr uint32_t RCM_LOW_DIST_BITS = 4;

// Offsets of the three trees inside one literal model.
inline constexpr uint32_t RCM_LIT_PLAIN = 0;
inline constexpr uint32_t RCM_LIT_GUIDE0 = 256;
inline constexpr uint32_t RCM_LIT_GUIDE1 = 512;

static_assert(RCM_REPEAT_FLAG == RCM_MATCH_FLAG + RCM_STATE_COUNT * RCM_POS_STATES_MAX);
static_assert(RCM_LONG_REPEAT == RCM_PICK2 + RCM_STATE_COUNT);
static_assert(RCM_SLOT_TREES == RCM_LONG_REPEAT + RCM_STATE_COUNT * RCM_POS_STATES_MAX);
static_assert(RCM_MID_DIST == RCM_SLOT_TREES + (RCM_LEN_CLASSES << RCM_SLOT_BITS));
static_assert(RCM_LOW_DIST == RCM_MID_DIST + 114);
static_assert(RCM_MATCH_LEN == RCM_LOW_DIST + (1u << RCM_LOW_DIST_BITS));
static_assert(RCM_REPEAT_LEN == RCM_MATCH_LEN + RCM_LEN_MODEL_PROBS);
static_assert(RCM_LITERALS == RCM_REPEAT_LEN + RCM_LEN_MODEL_PROBS);
static_assert(RCM_LEN_LONG + (1u << RCM_LEN_LONG_BITS) == RCM_LEN_MODEL_PROBS);

/// The decoded property byte.
struct RcmProps {
  uint32_t litCtxBits;  // 0 to 8: high bits of the previous byte in a literal context
  uint32_t litPosBits;  // 0 to 4: low bits of the position in a literal context
  uint32_t posBits;     // 0 to 4: low bits of the position in the match and length contexts
};

/// What a caller sets up for one decode: `props` and `probs` before it;
/// `inPos` and `inLimit` are written by a successful decode (just past the
/// last input byte consumed, and the end of the piece that holds it).
/// `outWritten` is written on every outcome: the bytes at the start of the
/// output that were decoded from real input, so that after a failure the
/// members before the damage can still be checked.
struct RcmDecoder {
  RcmProps props;
  uint32_t* probs;  // rcmProbCount(props) elements, owned by the caller
  const uint8_t* inPos;
  const uint8_t* inLimit;
  uint32_t outWritten;
};

/// Parses the property block. RES_CORRUPT_DATA, with `props` unchanged, when
/// fewer than RCM_PROPS_MIN_SIZE bytes are given or byte 0 is 225 or more.
[[nodiscard]] ResultCode rcmParseProps(RcmProps& props, const uint8_t* data, uint32_t size);

/// Elements of the probability array: 1846 + 768 << (litCtxBits + litPosBits),
/// at most 3,147,574 (12,590,296 bytes).
[[nodiscard]] inline uint32_t rcmProbCount(const RcmProps& props) {
  return RCM_BASE_PROBS + (RCM_LIT_PROBS << (props.litCtxBits + props.litPosBits));
}

/// Decodes one stream from its first byte into out[0, outSize) until the
/// buffer is full or an end marker is met. `produced` is 0 on entry and, on
/// success only, the number of bytes produced (below outSize after an early
/// end marker). A failing read's code is returned unchanged; the decoder's
/// own failures (input ended early, a distance beyond what was produced) are
/// RES_CORRUPT_DATA. Nothing is ever written at or past out[outSize].
[[nodiscard]] ResultCode rcmDecode(RcmDecoder& decoder, RcmInput& input, uint8_t* out,
                                   uint32_t outSize, uint32_t& produced);

/// A stream decoded in calls that each fill a window buffer. The caller sets
/// `props`, `probs`, `outSize` (the stream's output size) and `far` (null: a
/// distance before the window is refused) before rcmStreamStart; the rest is
/// the decoder's. Window positions are the stream's positions less `base`.
struct RcmStream {
  RcmProps props;
  uint32_t* probs;  // rcmProbCount(props) elements, owned by the caller
  uint64_t outSize;
  FarHistory* far;

  uint64_t base;     // stream position of window[0], a multiple of 16
  uint32_t outPos;   // window[0, outPos) is decoded
  uint32_t written;  // window[0, written) came from real input, on every outcome
  bool finished;     // the end marker or outSize was reached; input is complete
  /// The far history's failure that stopped the decoder (RES_UNSUPPORTED when
  /// there is none to read), RES_OK otherwise, so that callers can tell it
  /// from a failing input read.
  ResultCode farError;

  // Kept between calls.
  uint32_t range, code;
  const uint8_t* inPos;  // where the next call takes up the current piece
  const uint8_t* inLimit;
  RcmInput* input;
  uint32_t state, lastByte;
  uint32_t rep0, rep1, rep2, rep3;
  uint32_t pending;  // bytes of a match cut by the window's end
};

/// Initialises the probabilities and the coder from the stream's first
/// bytes; window position 0 is stream position 0. A failing read's code is
/// returned unchanged, input that ends within the first bytes is
/// RES_CORRUPT_DATA. An output size of 0 is finished at once.
[[nodiscard]] ResultCode rcmStreamStart(RcmStream& s, RcmInput& input);

/// Decodes into window[outPos, limit) (limit at least outPos), stopping
/// early when the stream's output ends. On RES_OK either the window is full
/// to `limit` or the stream is finished. Codes as rcmDecode's, plus the far
/// history's (see farError). After a failure the stream cannot go on.
[[nodiscard]] ResultCode rcmStreamDecode(RcmStream& s, uint8_t* window, uint32_t limit);

/// Drops the oldest bytes of the window, keeping at least the last `keep`
/// bytes decoded (fewer when fewer were), and moves the others down to
/// window[0]; the count dropped is a multiple of 16 (so 0 while fewer than
/// keep + 16 bytes are held). The dropped bytes go to `far` first, when there
/// is one; its failure is returned unchanged and nothing moves.
[[nodiscard]] ResultCode rcmStreamSlide(RcmStream& s, uint8_t* window, uint32_t keep,
                                        uint32_t& dropped);

}  // namespace ykdec
