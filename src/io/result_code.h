// result_code.h: the result codes that every fallible operation returns.
//
// A code travels unchanged from where it arises up to the driver, which turns
// it into text. Only the block decoder maps codes (see codec/block_decoder.h).
#pragma once

#include <cstdint>

namespace ykdec {

using ResultCode = int32_t;

/// Success.
inline constexpr ResultCode RES_OK = 0;
/// Packed data inconsistent: an RCM data error or its input ended early, a
/// Copy size mismatch or a short read of a packed stream.
inline constexpr ResultCode RES_CORRUPT_DATA = 1;
/// An allocation failed.
inline constexpr ResultCode RES_NO_MEMORY = 2;
// The value 3 is never produced.
/// A count or index of 2^26 or more, or a block shape or method that this
/// program does not decode.
inline constexpr ResultCode RES_UNSUPPORTED = 4;
/// An I/O failure, an unexpected streams-info section, unusable RCM
/// properties, a size or CRC mismatch after decoding, a bad command or an
/// output-file failure.
inline constexpr ResultCode RES_FAIL = 5;
/// The archive's structure is invalid: signature, version, header CRCs,
/// header bytes running out, unexpected property IDs, a non-zero external
/// byte, invalid UTF-16 names, a packed header of other than one block, more
/// files with data than the blocks hold.
inline constexpr ResultCode RES_BAD_ARCHIVE = 6;

}  // namespace ykdec

/// Returns the code of `expr` from the enclosing function unless it is RES_OK.
#define YK_RETURN_IF_ERROR(expr)                                 \
  do {                                                           \
    if (const ::ykdec::ResultCode yk_rc_ = (expr); yk_rc_ != 0) [[unlikely]] \
      return yk_rc_;                                             \
  } while (0)
