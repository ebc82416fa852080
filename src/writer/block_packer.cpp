// block_packer.cpp: turns a block's output into its RCM packed stream and properties.
#include "writer/block_packer.h"

#include <algorithm>

#include "encoder/rcm_encoder.h"

namespace ykdec::tools {
namespace {

RcmEncodeOptions encodeOptions(const TestWriterOptions& options) {
  RcmEncodeOptions encode;
  if (options.encoderLevel != 0) encode = rcmOptionsForLevel(options.encoderLevel);
  encode.propByte = options.propByte;
  encode.endMarker = options.endMarker;
  if (options.rcmSegmentSize != 0) encode.segmentSize = options.rcmSegmentSize;
  return encode;
}

}  // namespace

std::vector<uint8_t> rcmProps(const TestWriterOptions& options, uint64_t outputSize) {
  // The decoder never reads the hint; the data size is what an ordinary writer records.
  const auto bytes = rcmPropertyBytes(
      options.propByte, static_cast<uint32_t>(std::min<uint64_t>(outputSize, 0xFFFFFFFFu)));
  return {bytes.begin(), bytes.end()};
}

void packRcm(const uint8_t* data, size_t size, const TestWriterOptions& options,
             std::vector<uint8_t>& packed, std::vector<uint8_t>& props, uint32_t& maxDistance,
             std::function<void(uint64_t bytesDone)> progress, RcmThreadBudget* helpers) {
  RcmEncodeOptions encode = encodeOptions(options);
  encode.progress = std::move(progress);
  encode.helpers = helpers;
  packed = rcmEncode(data, size, encode, &maxDistance);
  props = rcmProps(options, size);
}

void packRcmStream(const std::function<size_t(uint8_t*, size_t)>& source,
                   const std::function<void(const uint8_t*, size_t)>& sink, uint64_t sizeHint,
                   const TestWriterOptions& options, uint32_t& maxDistance,
                   std::function<void(uint64_t bytesDone)> progress, RcmThreadBudget* helpers) {
  RcmEncodeOptions encode = encodeOptions(options);
  encode.progress = std::move(progress);
  encode.helpers = helpers;
  (void)rcmEncodeStream(source, sink, encode, sizeHint, &maxDistance);
}

bool rcmHoldsWhole(uint64_t size, const TestWriterOptions& options) {
  return rcmEncodeStreamHoldsWhole(encodeOptions(options), size);
}

bool looksIncompressible(const uint8_t* data, size_t size, const TestWriterOptions& options) {
  // Level 1 is the fastest parse; a tighter level saves a little more on data that level 1
  // can shrink, but hardly anything on data that it cannot.
  const RcmEncodeOptions trial = rcmOptionsForLevel(1, options.propByte);
  std::vector<uint8_t> sample;
  if (size > INCOMPRESSIBLE_PROBE_BYTES) {
    constexpr size_t PIECES = 16;
    constexpr size_t PIECE = INCOMPRESSIBLE_PROBE_BYTES / PIECES;
    sample.reserve(INCOMPRESSIBLE_PROBE_BYTES);
    for (size_t i = 0; i < PIECES; ++i) {
      const uint8_t* piece = data + (size - PIECE) / (PIECES - 1) * i;
      sample.insert(sample.end(), piece, piece + PIECE);
    }
    data = sample.data();
    size = sample.size();
  }
  const std::vector<uint8_t> packed = rcmEncode(data, size, trial);
  return packed.size() + size / 64 >= size;
}

}  // namespace ykdec::tools
