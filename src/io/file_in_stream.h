// file_in_stream.h: InStream over an archive file opened for binary reading.
//
// Every read is made into the stream's own 4096-byte buffer. A failing read
// and the end of the file both show only as a short count, down to 0.
// Positions travel to the file layer as signed 32-bit offsets, so a seek to
// 2^31 or beyond fails.
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/in_stream.h"

namespace ykdec {

/// Largest piece that one read of a FileInStream delivers.
inline constexpr uint32_t READ_CHUNK_SIZE = 4096;

class FileInStream final : public InStream {
 public:
  /// `file` is open for binary reading; the stream does not close it.
  explicit FileInStream(std::FILE* file) : file(file) {}

  [[nodiscard]] ResultCode read(const uint8_t** buf, uint32_t maxSize,
                                uint32_t* got) override;
  [[nodiscard]] ResultCode seek(uint32_t pos) override;

  std::FILE* file;
  uint8_t readBuffer[READ_CHUNK_SIZE];
};

}  // namespace ykdec
