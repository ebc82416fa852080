// far_history.h: the part of a streamed block's output that no longer lies in
// the decoder's window.
//
// RCM has no window: a match may copy from any earlier byte of its block. A
// decoder that keeps only the recent bytes in memory hands every byte it
// drops to a FarHistory, in order, and reads far bytes back from it when a
// distance reaches before its window. Reads are rare on streams written with
// a window no larger than the decoder's, and may be slow (a file read).
#pragma once

#include <cstdint>

#include "io/result_code.h"

namespace ykdec {

class FarHistory {
 public:
  virtual ~FarHistory() = default;

  /// Takes the next `size` bytes of the output; the first call gets the
  /// output's first bytes. A failure is returned to the decoder's caller
  /// unchanged.
  [[nodiscard]] virtual ResultCode keep(const uint8_t* data, uint32_t size) = 0;

  /// Copies output bytes [pos, pos + size), all kept before, into `dst`.
  [[nodiscard]] virtual ResultCode read(uint64_t pos, uint8_t* dst, uint32_t size) = 0;
};

}  // namespace ykdec
