// rcm_encoder.cpp: rcmEncode, the property bytes and the symbol-level writer.
#include "encoder/rcm_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "encoder/lz_parser.h"

namespace ykdec::tools {

// Packs bytes into an RCM stream, either from whole input or from symbols stated one at a time;
// both ways end in an RcmSymbolCoder, which holds the models and recent distances. rcmEncode lets
// lzParse drive that coder, then adds the optional end marker before finish flushes it.
// RcmSymbolWriter drives it directly and replays each symbol into output_, whose size is the
// position handed to the next coder call, so a symbol is coded before its bytes are appended.
std::vector<uint8_t> rcmEncode(const uint8_t* data, size_t size, const RcmEncodeOptions& options) {
  // Positions are 32-bit, as in the decoder; a larger input has no stream.
  if (size > UINT32_MAX) {
    std::fprintf(stderr, "rcmEncode: %zu bytes exceed the 4 GiB limit of a stream\n", size);
    std::abort();
  }
  RcmSymbolCoder coder(options.propByte);
  const uint32_t end = lzParse(coder, data, size, options);
  if (options.endMarker) coder.endMarker(end);
  return coder.finish();
}

RcmEncodeOptions rcmOptionsForLevel(int level, uint8_t propByte, bool endMarker) {
  struct Knobs {
    uint32_t windowLog;
    uint32_t chainDepth;
    uint32_t niceLength;
    bool optimal;
    uint32_t lookahead;
  };
  // Small windows keep the finder's tables in the caches, which matters more
  // for speed than the chain depth; the models' prices cost about as much as
  // doubling the depth and gain more.
  static constexpr Knobs LEVELS[9] = {
      {16, 1, 16, false, 0},  {18, 2, 24, false, 1},  {18, 8, 32, false, 1},
      {18, 8, 32, true, 1},   {20, 12, 48, true, 1},  {22, 24, 64, true, 1},
      {24, 48, 96, true, 2},  {24, 96, 160, true, 2}, {26, 256, 273, true, 2}};
  // Clamping comes before the subtraction, so level 0 uses LEVELS[0] and level 12 uses LEVELS[8].
  const Knobs& knobs = LEVELS[std::clamp(level, 1, 9) - 1];
  RcmEncodeOptions options;
  options.propByte = propByte;
  options.endMarker = endMarker;
  options.chainDepth = knobs.chainDepth;
  options.niceLength = knobs.niceLength;
  options.optimal = knobs.optimal;
  options.windowLog = knobs.windowLog;
  options.lookahead = knobs.lookahead;
  return options;
}

std::array<uint8_t, 5> rcmPropertyBytes(uint8_t propByte, uint32_t dictionaryHint) {
  // A hint of 100000 doubles 65536 once to 131072, stored as the bytes 00 00 02 00.
  uint32_t dictionary = 1u << 16;
  while (dictionary < dictionaryHint && dictionary < (1u << 31)) dictionary <<= 1;
  // Doubling stops at 1 << 31 because another shift would wrap to 0 and never end the loop; larger
  // hints get the maximum instead.
  if (dictionary < dictionaryHint) dictionary = 0xFFFFFFFFu;
  return {propByte, static_cast<uint8_t>(dictionary), static_cast<uint8_t>(dictionary >> 8),
          static_cast<uint8_t>(dictionary >> 16), static_cast<uint8_t>(dictionary >> 24)};
}

RcmSymbolWriter::RcmSymbolWriter(uint8_t propByte, bool raw) : coder_(propByte), raw_(raw) {}

void RcmSymbolWriter::reject(const char* what) {
  valid_ = false;
  // In raw mode control returns to the caller, which still codes the symbol; valid_ stays false
  // from then on.
  if (raw_) return;
  std::fprintf(stderr, "RcmSymbolWriter: %s at output position %u (use raw mode to state it)\n",
               what, pos());
  std::abort();
}

// A length outside 2..273 has no code at all, so even raw mode cannot state it.
void RcmSymbolWriter::checkLength(uint32_t length) const {
  if (length >= RCM_ENC_MIN_MATCH && length <= RCM_ENC_MAX_MATCH) return;
  std::fprintf(stderr, "RcmSymbolWriter: length %u outside 2..273\n", length);
  std::abort();
}

void RcmSymbolWriter::copy(uint32_t backDistance, uint32_t length) {
  // Goes byte by byte because source and destination may overlap: after "ab", distance 2 and
  // length 5 append "ababa", reading bytes this same loop pushed.
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t at = pos();
    output_.push_back(backDistance != 0 && backDistance <= at ? output_[at - backDistance] : 0);
  }
}

void RcmSymbolWriter::literal(uint8_t byte) {
  coder_.literal(output_.data(), pos(), byte);
  output_.push_back(byte);
}

void RcmSymbolWriter::match(uint32_t backDistance, uint32_t length) {
  checkLength(length);
  if (backDistance == 0 || backDistance > pos()) reject("match distance beyond the output");
  coder_.match(pos(), backDistance, length);
  copy(backDistance, length);
}

void RcmSymbolWriter::distanceValue(uint32_t value, uint32_t length) {
  // Handled apart because value + 1 would wrap to 0; the marker adds nothing to output_.
  if (value == RCM_ENC_END_MARKER) {
    checkLength(length);
    coder_.match(pos(), 0, length);
    return;
  }
  match(value + 1, length);
}

void RcmSymbolWriter::repeat(uint32_t index, uint32_t length) {
  if (index > 3) {
    reject("repeat index above 3");
    // Raw mode keeps the low two bits, so index 5 is coded as 1.
    index &= 3;
  }
  checkLength(length);
  coder_.repeat(pos(), index, length);
  // Read only after the coder call, which updates the recent distances; the copy uses the front
  // one.
  const uint32_t backDistance = coder_.recent()[0];
  if (backDistance > pos()) reject("repeat distance beyond the output");
  copy(backDistance, length);
}

void RcmSymbolWriter::shortRepeat() {
  if (pos() == 0) reject("single-byte repeat at output position 0");
  coder_.shortRepeat(pos());
  copy(coder_.recent()[0], 1);
}

void RcmSymbolWriter::endMarker() { coder_.endMarker(pos()); }

}  // namespace ykdec::tools
