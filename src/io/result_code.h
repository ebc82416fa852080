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

// Failure sites. Library code returns a failure through these two macros so
// that a build configured with -DYKDEC_TRACE_ERRORS=ON prints, for every
// failure and every level that forwards it, one line on standard error:
//   <file>:<line>: result <code>: <condition or call>
// which shows where a code such as 6 came from. Other builds print nothing
// and compile to the plain `if (...) return ...;`.
#if defined(YKDEC_TRACE_ERRORS)
#include <cstdio>
#define YK_TRACE_FAILURE(code, text) \
  std::fprintf(stderr, "%s:%d: result %d: %s\n", __FILE__, __LINE__, static_cast<int>(code), text)
#else
#define YK_TRACE_FAILURE(code, text) static_cast<void>(0)
#endif

/// Returns `code` from the enclosing function when `condition` holds.
#define YK_FAIL_IF(condition, code)        \
  do {                                     \
    if (condition) [[unlikely]] {          \
      YK_TRACE_FAILURE(code, #condition);  \
      return code;                         \
    }                                      \
  } while (0)

/// Returns the code of `expr` from the enclosing function unless it is RES_OK.
#define YK_RETURN_IF_ERROR(expr)                                             \
  do {                                                                       \
    if (const ::ykdec::ResultCode yk_rc_ = (expr); yk_rc_ != 0) [[unlikely]] { \
      YK_TRACE_FAILURE(yk_rc_, #expr);                                       \
      return yk_rc_;                                                         \
    }                                                                        \
  } while (0)
