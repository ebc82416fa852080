// fuzz_rcm_round_trip.cpp: whatever the data and the encoder's settings, rcmEncode followed
// by rcmDecode gives back exactly the data; with an end marker, a larger output buffer
// stops exactly at the data's end; encoding is deterministic.
//
// Input: byte 0 selects the property byte (modulo 225), byte 1 the flags (bit 0: end
// marker, bit 1: the greedy parser, bit 2: a short match window), byte 2 the layout
// (bits 0-1: cut into that many more segments, at least 4 KiB each; bits 2-3: helper
// threads, whose stream must equal the one of the calling thread alone; bit 4: the data
// is followed by 66 KiB of noise and then by itself again, a copy beyond the window that
// only long-range matches reach); the rest is the data (at most 64 KiB are used).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/range_decoder.h"
#include "codec/rcm_decoder.h"
#include "encoder/rcm_encoder.h"
#include "fuzz_support.h"

namespace {

using namespace ykdec;

class WholeInput final : public RcmInput {
 public:
  explicit WholeInput(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  ResultCode read(const uint8_t** buf, uint32_t* size) override {
    *buf = bytes_.data();
    *size = done_ ? 0 : static_cast<uint32_t>(bytes_.size());
    done_ = true;
    return RES_OK;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  bool done_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[1];
  const uint8_t layout = data[2];
  tools::RcmEncodeOptions options;
  options.propByte = static_cast<uint8_t>(data[0] % 225);
  options.endMarker = (flags & 1) != 0;
  options.optimal = (flags & 2) == 0;
  if (flags & 4) options.windowLog = 16;
  std::vector<uint8_t> input(data + 3, data + 3 + std::min<size_t>(size - 3, 64 * 1024));
  if (layout & 16) {
    const std::vector<uint8_t> copy = input;
    uint32_t x = layout * 2654435761u + 1;
    for (uint32_t i = 0; i < 66 * 1024; ++i) {
      x = x * 1103515245u + 12345u;
      input.push_back(static_cast<uint8_t>(x >> 24));
    }
    input.insert(input.end(), copy.begin(), copy.end());
  }
  const uint8_t* plain = input.data();
  const uint32_t plainSize = static_cast<uint32_t>(input.size());
  const uint32_t cuts = layout & 3;
  options.segmentSize = cuts == 0 ? 0 : std::max(4096u, plainSize / (cuts + 1) + 1);

  const std::vector<uint8_t> packed = tools::rcmEncode(plain, plainSize, options);
  tools::RcmFixedThreadBudget helpers((layout >> 2) & 3);
  tools::RcmEncodeOptions threaded = options;
  threaded.helpers = &helpers;
  FUZZ_ASSERT(packed == tools::rcmEncode(plain, plainSize, threaded),
              "encoding is not deterministic");

  const uint8_t propBytes[5] = {options.propByte, 0, 0, 1, 0};
  RcmProps props{};
  FUZZ_ASSERT(rcmParseProps(props, propBytes, 5) == RES_OK, "properties refused");
  std::unique_ptr<uint32_t[]> probs(new uint32_t[rcmProbCount(props)]);
  // Exactly the data's size, and with an end marker some room beyond it.
  const uint32_t extra = options.endMarker ? 1 + (flags >> 3) : 0;
  for (uint32_t outSize : {plainSize, plainSize + extra}) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[outSize]);
    WholeInput input(packed);
    RcmDecoder decoder{props, probs.get(), nullptr, nullptr, 0};
    uint32_t produced = 0;
    const ResultCode rc = rcmDecode(decoder, input, out.get(), outSize, produced);
    FUZZ_ASSERT(rc == RES_OK, "round trip failed to decode");
    FUZZ_ASSERT(produced == plainSize, "round trip produced a different size");
    FUZZ_ASSERT(plainSize == 0 || std::memcmp(out.get(), plain, plainSize) == 0,
                "round trip changed the data");
    if (outSize == plainSize + extra && extra != 0)
      FUZZ_ASSERT(decoder.inPos == packed.data() + packed.size(),
                  "end marker did not end the stream where it was written");
  }
  return 0;
}
