// fuzz_stream_decode.cpp: the windowed RCM decoder (rcmStream*) against rcmDecode on the
// same hostile stream: the same result, the same good bytes (all produced on success,
// those decoded from real input after a failure) and the same input consumed, at a
// history size, a step and a piece size that the input chooses. Far reads must stay
// within the bytes already kept; without a far history the decoder may only stop early
// with RES_UNSUPPORTED, its bytes a prefix of the whole-buffer output.
//
// Input: the layout of fuzz_rcm_decode (property byte, 3-byte output size, a mode byte,
// then the packed stream); the mode byte's low 2 bits choose the piece size, its high 6
// bits the bytes asked for per call; the history size (0 to the output size plus 63) is
// taken from the input's last 3 bytes, which stay part of the stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/far_history.h"
#include "codec/range_decoder.h"
#include "codec/rcm_decoder.h"
#include "fuzz_support.h"
#include "piece_input.h"

namespace {

using namespace ykdec;
using ykdec::fuzz::PieceInput;

/// Keeps every byte that leaves the window; a read of anything else is a fault.
class CheckedFarHistory final : public FarHistory {
 public:
  ResultCode keep(const uint8_t* data, uint32_t size) override {
    FUZZ_ASSERT(size != 0 && size % 16 == 0, "far history kept a ragged slice");
    bytes_.insert(bytes_.end(), data, data + size);
    return RES_OK;
  }
  ResultCode read(uint64_t pos, uint8_t* dst, uint32_t size) override {
    FUZZ_ASSERT(size != 0 && pos + size <= bytes_.size(), "far read beyond the kept bytes");
    std::memcpy(dst, bytes_.data() + pos, size);
    return RES_OK;
  }

 private:
  std::vector<uint8_t> bytes_;
};

struct Outcome {
  ResultCode rc;
  std::vector<uint8_t> good;
  size_t consumed;
};

Outcome decodeWhole(const RcmProps& props, uint32_t* probs, const uint8_t* stream,
                    size_t streamSize, uint32_t outSize) {
  PieceInput input(stream, streamSize, 4096);
  RcmDecoder decoder{props, probs, nullptr, nullptr, 0};
  std::vector<uint8_t> out(outSize);
  uint32_t produced = 0;
  Outcome o{rcmDecode(decoder, input, out.data(), outSize, produced), {}, 0};
  out.resize(o.rc == RES_OK ? produced : decoder.outWritten);
  o.good = std::move(out);
  if (o.rc == RES_OK) o.consumed = input.consumed(decoder.inPos);
  return o;
}

Outcome decodeStreamed(const RcmProps& props, uint32_t* probs, const uint8_t* stream,
                       size_t streamSize, uint32_t outSize, uint32_t history, uint32_t step,
                       uint32_t piece, FarHistory* far) {
  PieceInput input(stream, streamSize, piece);
  RcmStream s{};
  s.props = props;
  s.probs = probs;
  s.outSize = outSize;
  s.far = far;
  // Exactly as long as it is, so that a write past the window meets the red zone.
  const uint32_t capacity = history + ((std::max<uint32_t>(step, 16) + 15) & ~15u);
  std::unique_ptr<uint8_t[]> window(new uint8_t[capacity]);
  Outcome o{rcmStreamStart(s, input), {}, 0};
  uint32_t handed = 0;
  while (o.rc == RES_OK && !s.finished) {
    const uint32_t limit = std::min(capacity, s.outPos + step);
    o.rc = rcmStreamDecode(s, window.get(), limit);
    const uint32_t good = o.rc == RES_OK ? s.outPos : s.written;
    FUZZ_ASSERT(good <= limit && s.written <= s.outPos, "window positions out of order");
    if (good > handed) o.good.insert(o.good.end(), window.get() + handed, window.get() + good);
    handed = std::max(handed, good);
    if (o.rc == RES_OK && !s.finished && s.outPos == capacity) {
      uint32_t dropped = 0;
      o.rc = rcmStreamSlide(s, window.get(), history, dropped);
      FUZZ_ASSERT(o.rc == RES_OK && dropped != 0 && s.outPos >= history,
                  "a full window did not slide");
      handed -= dropped;
    }
  }
  if (o.rc == RES_OK) o.consumed = input.consumed(s.inPos);
  FUZZ_ASSERT(o.rc == RES_UNSUPPORTED ? s.farError == RES_UNSUPPORTED : s.farError == RES_OK,
              "far error not reported as such");
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t propBytes[5] = {data[0], 0, 0, 1, 0};
  RcmProps props{};
  if (rcmParseProps(props, propBytes, 5) != RES_OK) return 0;
  const uint32_t outSize =
      std::min<uint32_t>(data[1] | (data[2] << 8) | (uint32_t{data[3]} << 16), 1u << 20);
  static constexpr uint32_t pieces[4] = {4096, 1, 2, 61};
  const uint32_t piece = pieces[data[4] & 3];
  const uint32_t step = (data[4] >> 2) == 63 ? 4096 : (data[4] >> 2) + 1;
  const uint32_t tail =
      size >= 8 ? data[size - 1] | (data[size - 2] << 8) | (uint32_t{data[size - 3]} << 16) : 0;
  const uint32_t history = tail % (outSize + 64);
  const uint8_t* stream = data + 5;
  const size_t streamSize = size - 5;

  std::unique_ptr<uint32_t[]> probs(new uint32_t[rcmProbCount(props)]);
  const Outcome whole = decodeWhole(props, probs.get(), stream, streamSize, outSize);
  FUZZ_ASSERT(whole.rc == RES_OK || whole.rc == RES_CORRUPT_DATA, "unexpected rcmDecode result");

  CheckedFarHistory far;
  const Outcome streamed =
      decodeStreamed(props, probs.get(), stream, streamSize, outSize, history, step, piece, &far);
  FUZZ_ASSERT(streamed.rc == whole.rc, "streamed verdict differs");
  FUZZ_ASSERT(streamed.good == whole.good, "streamed bytes differ");
  FUZZ_ASSERT(streamed.consumed == whole.consumed, "streamed input consumption differs");

  const Outcome bare = decodeStreamed(props, probs.get(), stream, streamSize, outSize, history,
                                      step, piece, nullptr);
  if (bare.rc == RES_UNSUPPORTED) {
    FUZZ_ASSERT(bare.good.size() <= whole.good.size() &&
                    std::equal(bare.good.begin(), bare.good.end(), whole.good.begin()),
                "bytes before a refused distance differ");
  } else {
    FUZZ_ASSERT(bare.rc == whole.rc && bare.good == whole.good,
                "without a far history the verdict differs");
  }
  return 0;
}
