// block_packer.cpp: turns a block's output into its RCM packed stream and properties.
#include "writer/block_packer.h"

#include <algorithm>

#include "encoder/rcm_encoder.h"

namespace ykdec::tools {

void packRcm(const uint8_t* data, size_t size, const TestWriterOptions& options,
             std::vector<uint8_t>& packed, std::vector<uint8_t>& props,
             std::function<void(uint64_t bytesDone)> progress, RcmThreadBudget* helpers) {
  RcmEncodeOptions encode;
  if (options.encoderLevel != 0) encode = rcmOptionsForLevel(options.encoderLevel);
  encode.propByte = options.propByte;
  encode.endMarker = options.endMarker;
  if (options.rcmSegmentSize != 0) encode.segmentSize = options.rcmSegmentSize;
  encode.progress = std::move(progress);
  encode.helpers = helpers;
  packed = rcmEncode(data, size, encode);
  // The decoder never reads the hint; the data size is what an ordinary writer records.
  const auto bytes = rcmPropertyBytes(
      options.propByte, static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFFu)));
  props.assign(bytes.begin(), bytes.end());
}

}  // namespace ykdec::tools
