// in_stream.h: the interface through which every byte of the archive arrives.
//
// read() hands out pieces that live in a buffer owned by the stream and stay
// valid only until the next read on the same stream; callers copy what they
// keep. seek() and seek64() move the position of the next read, counted from
// the start.
#pragma once

#include <cstdint>

#include "io/result_code.h"

namespace ykdec {

/// The largest position of an archive: what a signed 64-bit file offset
/// can hold.
inline constexpr uint64_t POSITION_MAX = (uint64_t{1} << 63) - 1;

class InStream {
 public:
  virtual ~InStream() = default;

  /// Reads up to `maxSize` bytes. On RES_OK `*buf` points to the bytes and
  /// `*got` (when `got` is not null) holds their number, which is at most
  /// `maxSize`; 0 means that no bytes could be had.
  [[nodiscard]] virtual ResultCode read(const uint8_t** buf, uint32_t maxSize,
                                        uint32_t* got) = 0;

  /// Makes the next read start at byte `pos` of the archive.
  [[nodiscard]] virtual ResultCode seek(uint32_t pos) = 0;

  /// The same for a 64-bit position. A stream that knows only 32-bit
  /// positions keeps this default, which refuses a position of 2^32 or more
  /// with RES_FAIL rather than wrapping it; streams over large archives
  /// override it (and then serve seek() through it).
  [[nodiscard]] virtual ResultCode seek64(uint64_t pos) {
    if (pos > UINT32_MAX) return RES_FAIL;
    return seek(static_cast<uint32_t>(pos));
  }
};

}  // namespace ykdec
