// block_decoder.h: decodes the packed stream of one block into its output.
//
// Only the simplest block shape is decoded: one coder fed by one packed
// stream, with the Copy method (the packed bytes are the output) or RCM. The
// packed bytes are taken straight from the InStream's read buffer, which the
// caller has positioned at the block's first packed byte: Copy moves them
// into `out` once, RCM decodes them in place piece by piece, and neither ever
// reads past the packed stream's size.
//
// This is the one place where result codes are mapped: an RCM decode reports
// 1 for its own failures and passes the stream's codes up, and decodeBlock
// turns those into RES_CORRUPT_DATA and RES_FAIL respectively, while the Copy
// path passes the stream's codes on unchanged.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "codec/range_decoder.h"
#include "io/allocator.h"
#include "io/in_stream.h"
#include "io/result_code.h"

namespace ykdec {

/// The stored method: packed bytes are the output.
inline constexpr MethodId COPY_METHOD_ID = {{0x00}, 1};
/// The RCM method.
inline constexpr MethodId RCM_METHOD_ID = {{0x03, 0x01, 0x01}, 3};

/// Feeds the RCM decoder from one packed stream: each piece is what the
/// stream's read gives when asked for all the bytes still allowed, so once
/// `bytesLeft` is 0 every piece is empty and the decoder sees the end of its
/// input instead of the next stream's bytes.
class PackedStreamInput final : public RcmInput {
 public:
  PackedStreamInput(InStream& stream, uint32_t bytesLeft) : stream(stream), bytesLeft(bytesLeft) {}

  /// The stream's result, or RES_FAIL when it hands out more than
  /// `bytesLeft` bytes whatever it returned. `*size` is the count received.
  [[nodiscard]] ResultCode read(const uint8_t** buf, uint32_t* size) override;

  InStream& stream;
  uint32_t bytesLeft;  // packed bytes not yet handed to the decoder
};

/// The Copy method's read loop: the `packedSize` bytes of the packed stream,
/// each piece as the stream gives it handed to `take(piece, size)`, which
/// returns a ResultCode. RES_CORRUPT_DATA when the stream ends early,
/// RES_FAIL when it gives more than asked, a failing read's or take's code
/// unchanged.
template <class Take>
[[nodiscard]] ResultCode copyPackedStream(uint32_t packedSize, InStream& stream, Take&& take) {
  uint32_t pos = 0;
  while (pos < packedSize) {
    const uint32_t wanted = packedSize - pos;
    const uint8_t* piece = nullptr;
    uint32_t got = 0;
    YK_RETURN_IF_ERROR(stream.read(&piece, wanted, &got));
    YK_FAIL_IF(got == 0, RES_CORRUPT_DATA);
    YK_FAIL_IF(got > wanted, RES_FAIL);
    YK_RETURN_IF_ERROR(take(piece, got));
    pos += got;
  }
  return RES_OK;
}

/// Decodes `block` from `stream` into out[0, outSize). `packedSizes` starts at
/// the block's first packed stream. `produced` counts the bytes written: on
/// the Copy path also after a failure, on the RCM path 0 after a failure and,
/// after an early end marker, possibly below `outSize` with RES_OK; callers
/// compare it with `outSize` and check the CRC. `alloc` holds the RCM
/// probability array for the duration of the call. `written`, when given,
/// receives on every outcome the number of bytes at the start of `out` that
/// were decoded from real input (after a failure too, unlike `produced`).
///
/// RES_UNSUPPORTED: not exactly one coder and one packed stream (nothing is
/// read), or a method other than Copy and RCM. Copy: RES_CORRUPT_DATA when
/// the packed size differs from `outSize` or the stream ends early, RES_FAIL
/// when it gives more than asked, a failing read's code unchanged. RCM:
/// RES_FAIL for unusable properties, a failing read or a stream giving more
/// than the packed size; RES_NO_MEMORY when the array cannot be had;
/// RES_CORRUPT_DATA for corrupt data or input that ends early.
[[nodiscard]] ResultCode decodeBlock(const uint32_t* packedSizes, const Block& block,
                                     InStream& stream, uint8_t* out, uint32_t outSize,
                                     uint32_t& produced, Allocator& alloc,
                                     uint32_t* written = nullptr);

}  // namespace ykdec
