// block_decoder.cpp: the Copy and RCM paths of decodeBlock.
#include "codec/block_decoder.h"

#include <cstring>

#include "codec/rcm_decoder.h"

namespace ykdec {
namespace {

ResultCode copyPath(uint32_t packedSize, InStream& stream, uint8_t* out, uint32_t outSize,
                    uint32_t& produced) {
  YK_FAIL_IF(packedSize != outSize, RES_CORRUPT_DATA);
  return copyPackedStream(packedSize, stream, [&](const uint8_t* piece, uint32_t got) {
    std::memcpy(out + produced, piece, got);
    produced += got;
    return RES_OK;
  });
}

ResultCode rcmPath(uint32_t packedSize, const CoderRecord& coder, InStream& stream, uint8_t* out,
                   uint32_t outSize, uint32_t& produced, uint32_t* written, Allocator& alloc) {
  PackedStreamInput input(stream, packedSize);
  RcmDecoder decoder{};
  // Only property byte 0 matters: the output buffer holds the whole block
  // and is the decoder's only history, so the size hint in bytes 1 to 4 is
  // never needed.
  YK_FAIL_IF(rcmParseProps(decoder.props, coder.props.data, coder.props.size) != RES_OK, RES_FAIL);

  // At most 3,147,574 elements, so the byte count fits in 32 bits.
  const uint32_t probBytes = rcmProbCount(decoder.props) * static_cast<uint32_t>(sizeof(uint32_t));
  decoder.probs = static_cast<uint32_t*>(alloc.alloc(probBytes));
  YK_FAIL_IF(decoder.probs == nullptr, RES_NO_MEMORY);

  uint32_t decoded = 0;
  const ResultCode rc = rcmDecode(decoder, input, out, outSize, decoded);
  produced = decoded;
  if (written != nullptr) *written = decoder.outWritten;
  alloc.free(decoder.probs);

  // The decoder's own failures stay RES_CORRUPT_DATA; a failed read of the
  // packed stream becomes RES_FAIL.
  YK_FAIL_IF(rc != RES_OK && rc != RES_CORRUPT_DATA, RES_FAIL);
  YK_RETURN_IF_ERROR(rc);
  return RES_OK;
}

}  // namespace

ResultCode PackedStreamInput::read(const uint8_t** buf, uint32_t* size) {
  uint32_t got = 0;
  const ResultCode rc = stream.read(buf, bytesLeft, &got);
  *size = got;
  YK_FAIL_IF(got > bytesLeft, RES_FAIL);
  bytesLeft -= got;
  return rc;
}

ResultCode decodeBlock(const uint32_t* packedSizes, const Block& block, InStream& stream,
                       uint8_t* out, uint32_t outSize, uint32_t& produced, Allocator& alloc,
                       uint32_t* written) {
  // Zeroed before any check, so that no failure leaves the caller's count
  // as it was.
  produced = 0;
  if (written != nullptr) *written = 0;
  YK_FAIL_IF(block.packedInputCount != 1 || block.coderCount != 1, RES_UNSUPPORTED);
  const uint32_t packedSize = packedSizes[0];

  const CoderRecord& coder = block.coders[0];
  if (methodIdEquals(coder.method, COPY_METHOD_ID)) {
    const ResultCode rc = copyPath(packedSize, stream, out, outSize, produced);
    if (written != nullptr) *written = produced;
    return rc;
  }
  YK_FAIL_IF(!methodIdEquals(coder.method, RCM_METHOD_ID), RES_UNSUPPORTED);
  return rcmPath(packedSize, coder, stream, out, outSize, produced, written, alloc);
}

}  // namespace ykdec
