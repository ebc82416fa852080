// block_stream.cpp: the Copy and RCM paths of decodeBlockStream.
#include "codec/block_stream.h"

#include <algorithm>

#include "codec/block_decoder.h"
#include "codec/rcm_decoder.h"

namespace ykdec {
namespace {

inline constexpr uint32_t MIN_CHUNK = 16;
inline constexpr uint64_t MAX_WINDOW = 0xFFFFFFF0u;

uint32_t roundedChunk(uint32_t chunkSize) {
  const uint64_t c = std::max<uint64_t>(chunkSize, MIN_CHUNK);
  return static_cast<uint32_t>(std::min<uint64_t>((c + 15) & ~uint64_t{15}, MAX_WINDOW));
}

ResultCode copyPath(uint32_t packedSize, InStream& stream, uint64_t outSize, BlockSink& sink,
                    uint64_t& produced) {
  YK_FAIL_IF(packedSize != outSize, RES_CORRUPT_DATA);
  return copyPackedStream(packedSize, stream, [&](const uint8_t* piece, uint32_t got) {
    YK_RETURN_IF_ERROR(sink.put(piece, got));
    produced += got;
    return RES_OK;
  });
}

// Hands window[from, to) to the sink.
ResultCode handOn(BlockSink& sink, const uint8_t* window, uint32_t from, uint32_t to,
                  uint64_t& produced) {
  if (to <= from) return RES_OK;
  YK_RETURN_IF_ERROR(sink.put(window + from, to - from));
  produced += to - from;
  return RES_OK;
}

// The decode loop over an allocated window of `capacity` bytes. The sink
// failing or the far history failing to keep bytes is a code of its own,
// `passOn`, which the caller returns unmapped.
ResultCode streamRcm(RcmStream& s, PackedStreamInput& input, uint8_t* window, uint32_t capacity,
                     uint32_t keep, BlockSink& sink, uint64_t& produced, bool& passOn) {
  YK_RETURN_IF_ERROR(rcmStreamStart(s, input));
  uint32_t handed = 0;  // window[0, handed) has gone to the sink
  while (!s.finished) {
    const ResultCode rc = rcmStreamDecode(s, window, capacity);
    if (rc != RES_OK) {
      // The bytes decoded from real input still go out, so that the members
      // before the damage can be checked.
      const ResultCode put = handOn(sink, window, handed, s.written, produced);
      passOn = put != RES_OK || s.farError != RES_OK;
      return put != RES_OK ? put : rc;
    }
    passOn = true;
    YK_RETURN_IF_ERROR(handOn(sink, window, handed, s.outPos, produced));
    handed = s.outPos;
    if (!s.finished) {
      uint32_t dropped = 0;
      YK_RETURN_IF_ERROR(rcmStreamSlide(s, window, keep, dropped));
      handed -= dropped;
    }
    passOn = false;
  }
  return RES_OK;
}

ResultCode rcmPath(uint32_t packedSize, const CoderRecord& coder, InStream& stream,
                   uint64_t outSize, BlockSink& sink, const BlockStreamOptions& options,
                   uint64_t& produced, Allocator& alloc) {
  PackedStreamInput input(stream, packedSize);
  RcmStream s{};
  YK_FAIL_IF(rcmParseProps(s.props, coder.props.data, coder.props.size) != RES_OK, RES_FAIL);
  s.outSize = outSize;
  s.far = options.far;

  // The window: the history plus one chunk, or the whole output when that
  // is less. The slide keeps the history and a multiple of 16 is dropped, so
  // a full window always drops at least one chunk.
  const uint32_t chunk = roundedChunk(options.chunkSize);
  const uint64_t wanted = std::min<uint64_t>(uint64_t{options.historySize} + chunk, MAX_WINDOW);
  const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(wanted, outSize));
  const uint32_t keep = static_cast<uint32_t>(wanted - chunk);

  const uint32_t probBytes = rcmProbCount(s.props) * static_cast<uint32_t>(sizeof(uint32_t));
  s.probs = static_cast<uint32_t*>(alloc.alloc(probBytes));
  YK_FAIL_IF(s.probs == nullptr, RES_NO_MEMORY);
  uint8_t* window = nullptr;
  if (capacity != 0) {
    window = static_cast<uint8_t*>(alloc.alloc(capacity));
    if (window == nullptr) {
      alloc.free(s.probs);
      return RES_NO_MEMORY;
    }
  }

  bool passOn = false;
  const ResultCode rc = streamRcm(s, input, window, capacity, keep, sink, produced, passOn);
  if (window != nullptr) alloc.free(window);
  alloc.free(s.probs);
  if (passOn) return rc;
  // As in decodeBlock: the decoder's own failures stay RES_CORRUPT_DATA, a
  // failed read of the packed stream becomes RES_FAIL.
  YK_FAIL_IF(rc != RES_OK && rc != RES_CORRUPT_DATA, RES_FAIL);
  return rc;
}

}  // namespace

ResultCode decodeBlockStream(const uint32_t* packedSizes, const Block& block, InStream& stream,
                             uint64_t outSize, BlockSink& sink, const BlockStreamOptions& options,
                             uint64_t& produced, Allocator& alloc) {
  produced = 0;
  YK_FAIL_IF(block.packedInputCount != 1 || block.coderCount != 1, RES_UNSUPPORTED);
  const uint32_t packedSize = packedSizes[0];
  const CoderRecord& coder = block.coders[0];
  if (methodIdEquals(coder.method, COPY_METHOD_ID))
    return copyPath(packedSize, stream, outSize, sink, produced);
  YK_FAIL_IF(!methodIdEquals(coder.method, RCM_METHOD_ID), RES_UNSUPPORTED);
  return rcmPath(packedSize, coder, stream, outSize, sink, options, produced, alloc);
}

HistoryPlan planHistory(uint64_t outSize, uint64_t maxDistance, uint32_t chunkSize,
                        uint64_t budget) {
  const uint64_t chunk = roundedChunk(chunkSize);
  const uint64_t room = budget > chunk ? std::min<uint64_t>(budget - chunk, MAX_WINDOW - chunk) : 0;
  if (outSize <= room) return {static_cast<uint32_t>(outSize), false};
  if (maxDistance <= room) return {static_cast<uint32_t>(maxDistance), false};
  return {static_cast<uint32_t>(room), true};
}

}  // namespace ykdec
