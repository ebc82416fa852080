// fuzz_rcm_decode.cpp: rcmDecode over arbitrary streams: it ends with RES_OK or
// RES_CORRUPT_DATA, never writes at or past the output size (the buffer is exactly that
// long), leaves the bytes after an early end untouched, reports produced 0 on failure,
// and gives the same result, output and consumed input whether its input comes in one
// piece or one byte at a time.
//
// Input: byte 0 is the property byte, bytes 1 to 3 a little-endian output size (at most
// 1 MiB), byte 4 the piece size of the first run; the rest is the packed stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/range_decoder.h"
#include "codec/rcm_decoder.h"
#include "fuzz_support.h"
#include "piece_input.h"

namespace {

using namespace ykdec;
using ykdec::fuzz::PieceInput;

constexpr uint8_t UNTOUCHED = 0xA5;

// Every valid property byte with the fields and probability count it stands for, built
// the way an encoder forms the byte, (posBits * 5 + litPosBits) * 9 + litCtxBits, and
// sized from the layout's groups: the fixed ones, then one literal model per literal
// context.
struct PropsEntry {
  RcmProps props;
  uint32_t probCount;
};
struct PropsTable {
  PropsEntry entries[RCM_PROPS_LIMIT];
};
constexpr PropsTable PROPS_TABLE = [] {
  PropsTable table{};
  for (uint32_t pb = 0; pb <= 4; ++pb)
    for (uint32_t lp = 0; lp <= 4; ++lp)
      for (uint32_t lc = 0; lc <= 8; ++lc) {
        const uint32_t literalContexts = 1u << (lc + lp);
        table.entries[(pb * 5 + lp) * 9 + lc] = {{lc, lp, pb},
                                                 RCM_LITERALS + literalContexts * RCM_LIT_PROBS};
      }
  return table;
}();
// The documented sizes: 31,960 bytes for the usual byte 93, 12,590,296 at most.
static_assert(PROPS_TABLE.entries[93].probCount * 4 == 31960);
static_assert(PROPS_TABLE.entries[224].probCount * 4 == 12590296);

struct Outcome {
  ResultCode rc;
  uint32_t produced;
  size_t consumed;
};

Outcome decodeOnce(const RcmProps& props, const uint8_t* stream, size_t streamSize,
                   uint32_t piece, uint8_t* out, uint32_t outSize, uint32_t* probs) {
  std::memset(out, UNTOUCHED, outSize);
  PieceInput input(stream, streamSize, piece);
  RcmDecoder decoder{props, probs, nullptr, nullptr, 0};
  uint32_t produced = 0xDEADBEEF;
  const ResultCode rc = rcmDecode(decoder, input, out, outSize, produced);
  FUZZ_ASSERT(rc == RES_OK || rc == RES_CORRUPT_DATA, "unexpected rcmDecode result");
  if (rc != RES_OK) {
    FUZZ_ASSERT(produced == 0, "produced not 0 after a failure");
    return {rc, 0, 0};
  }
  FUZZ_ASSERT(produced <= outSize, "produced beyond the output size");
  FUZZ_ASSERT(decoder.inPos != nullptr && input.inLastPiece(decoder.inPos) &&
                  decoder.inLimit >= decoder.inPos && input.inLastPiece(decoder.inLimit),
              "input position outside the last piece");
  for (uint32_t i = produced; i < outSize; ++i)
    FUZZ_ASSERT(out[i] == UNTOUCHED, "byte after the end of the output written");
  return {rc, produced, input.consumed(decoder.inPos)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t propBytes[5] = {data[0], 0, 0, 1, 0};
  RcmProps props{77, 77, 77};
  const ResultCode pr = rcmParseProps(props, propBytes, 5);
  if (data[0] >= 225) {
    FUZZ_ASSERT(pr == RES_CORRUPT_DATA, "property byte 225 or more accepted");
    FUZZ_ASSERT(props.litCtxBits == 77 && props.litPosBits == 77 && props.posBits == 77,
                "refused properties changed");
    return 0;
  }
  FUZZ_ASSERT(pr == RES_OK, "valid property byte refused");
  const PropsEntry& expected = PROPS_TABLE.entries[data[0]];
  FUZZ_ASSERT(props.litCtxBits == expected.props.litCtxBits &&
                  props.litPosBits == expected.props.litPosBits &&
                  props.posBits == expected.props.posBits,
              "property byte split wrongly");
  const uint32_t outSize =
      std::min<uint32_t>(data[1] | (data[2] << 8) | (uint32_t{data[3]} << 16), 1u << 20);
  static constexpr uint32_t pieces[4] = {4096, 1, 2, 61};
  const uint32_t piece = pieces[data[4] & 3];
  const uint8_t* stream = data + 5;
  const size_t streamSize = size - 5;

  // The array is exactly this long, so a decoder that reads past the layout runs into the
  // sanitizer's red zone.
  const uint32_t probCount = rcmProbCount(props);
  FUZZ_ASSERT(probCount == expected.probCount, "wrong probability count");
  std::unique_ptr<uint32_t[]> probs(new uint32_t[probCount]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[outSize]);
  const Outcome first = decodeOnce(props, stream, streamSize, piece, out.get(), outSize,
                                   probs.get());
  // The same stream one byte per read: a decoder that mishandles piece ends differs here.
  std::unique_ptr<uint8_t[]> again(new uint8_t[outSize]);
  const uint32_t otherPiece = piece == 1 ? 4096 : 1;
  const Outcome second = decodeOnce(props, stream, streamSize, otherPiece, again.get(),
                                    outSize, probs.get());
  FUZZ_ASSERT(first.rc == second.rc && first.produced == second.produced &&
                  first.consumed == second.consumed,
              "result depends on the piece size");
  if (first.rc == RES_OK)
    FUZZ_ASSERT(std::memcmp(out.get(), again.get(), first.produced) == 0,
                "output depends on the piece size");
  return 0;
}
