// block_fixture.h: hand-built blocks and sample streams for the block
// decoder tests (whole-buffer and streamed).
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/catalogue.h"
#include "encoder/rcm_encoder.h"
#include "io/in_stream.h"

namespace ykdec::test {

// A hand-built block of `coderCount` coders (all with the same method and
// properties) and `packedCount` packed streams.
struct BlockFixture {
  // The vectors get their final sizes in the initialiser list, before the body takes pointers into
  // them. Resizing one later could leave those pointers dangling, and a copied fixture's block
  // would still point into the original.
  BlockFixture(std::vector<uint8_t> methodBytes, std::vector<uint8_t> props,
               uint32_t coderCount = 1, uint32_t packedCount = 1)
      : propBytes(std::move(props)), coders(coderCount), packedInputs(packedCount, 0) {
    for (CoderRecord& c : coders) {
      c = CoderRecord{};
      c.inStreamCount = 1;
      c.outStreamCount = 1;
      // The id is copied without a bounds check, so it must fit in the method's byte array. The
      // guard avoids calling memcpy with the null pointer an empty vector may return.
      if (!methodBytes.empty()) std::memcpy(c.method.bytes, methodBytes.data(), methodBytes.size());
      c.method.length = static_cast<uint8_t>(methodBytes.size());
      c.props.size = static_cast<uint32_t>(propBytes.size());
      // All coders share the one property buffer; empty properties become a null pointer with size
      // 0.
      c.props.data = propBytes.empty() ? nullptr : propBytes.data();
    }
    block.coderCount = coderCount;
    block.coders = coders.empty() ? nullptr : coders.data();
    block.packedInputCount = packedCount;
    block.packedInputs = packedInputs.empty() ? nullptr : packedInputs.data();
  }

  std::vector<uint8_t> propBytes;
  std::vector<CoderRecord> coders;
  std::vector<uint32_t> packedInputs;
  // Borrows its arrays from the vectors above, so it is usable only while the fixture lives.
  Block block{};
};

inline const std::vector<uint8_t> COPY = {0x00};
inline const std::vector<uint8_t> RCM = {0x03, 0x01, 0x01};
inline const std::vector<uint8_t> RCM_PROPS_93 = {93, 0, 0, 1, 0};

// The seed is fixed, so the bytes are the same on every run and a shorter sample is a prefix of a
// longer one.
inline std::vector<uint8_t> sampleText(size_t size) {
  std::vector<uint8_t> data;
  const std::string words = "the quick brown fox jumps over the lazy dog; ";
  std::mt19937 rng(3);
  while (data.size() < size) {
    // Each round skips 0 to 9 leading characters of the 45 and adds one random byte, mixing long
    // repeats with bytes that are hard to predict.
    data.insert(data.end(), words.begin() + static_cast<std::ptrdiff_t>(rng() % 10), words.end());
    data.push_back(static_cast<uint8_t>(rng()));
  }
  // The last round usually overshoots, so the excess is cut off.
  data.resize(size);
  return data;
}

inline std::vector<uint8_t> rcmStream(const std::vector<uint8_t>& data, uint8_t propByte = 93,
                                      bool endMarker = false) {
  tools::RcmEncodeOptions options;
  options.propByte = propByte;
  options.endMarker = endMarker;
  return tools::rcmEncode(data.data(), data.size(), options);
}

// An InStream that hands out one byte more than asked for.
class OvergivingStream final : public InStream {
 public:
  ResultCode read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) override {
    // The extra byte really exists in the buffer, so a reader that accepts the count does not
    // overrun this piece. It stays valid until the next read refills it.
    piece_.assign(size_t{maxSize} + 1, 0);
    *buf = piece_.data();
    *got = maxSize + 1;
    return RES_OK;
  }
  ResultCode seek(uint32_t) override { return RES_OK; }

 private:
  std::vector<uint8_t> piece_;
};

}  // namespace ykdec::test
