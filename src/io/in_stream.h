// in_stream.h: the interface through which every byte of the archive arrives.
//
// read() hands out pieces that live in a buffer owned by the stream and stay
// valid only until the next read on the same stream; callers copy what they
// keep. seek() moves the position of the next read, counted from the start.
#pragma once

#include <cstdint>

#include "io/result_code.h"

namespace ykdec {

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
};

}  // namespace ykdec
