// file_history.h: far histories on disk, for blocks whose output is larger
// than the memory a reader may spend on it.
//
// A block written without a recorded largest distance may copy from any
// earlier byte, so a reader with a bounded window keeps the bytes that leave
// it where it can read them back. Reads are rare (only distances beyond the
// window), so they go to the file one pread at a time.
#pragma once

#include <cstdint>

#include "codec/far_history.h"
#include "io/result_code.h"

namespace ykdec {

/// A temporary file, unlinked as soon as it is made, so that it is gone
/// however the process ends; closed by the destructor. keep() appends,
/// read() reads back. Write and read failures are RES_FAIL.
class TempFileHistory final : public FarHistory {
 public:
  TempFileHistory() = default;
  ~TempFileHistory() override;
  TempFileHistory(const TempFileHistory&) = delete;
  TempFileHistory& operator=(const TempFileHistory&) = delete;

  /// Makes the file in folder `dir` (the system's temporary folder when
  /// null). RES_FAIL when it cannot be made.
  [[nodiscard]] ResultCode open(const char* dir = nullptr);

  [[nodiscard]] ResultCode keep(const uint8_t* data, uint32_t size) override;
  [[nodiscard]] ResultCode read(uint64_t pos, uint8_t* dst, uint32_t size) override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

/// The output already on disk: a descriptor open for reading on which byte
/// `offset` is the block's first, written by the sink before the bytes leave
/// the window (that is, by the time the sink's put returns). keep() does
/// nothing; the descriptor stays the caller's.
class OutputFileHistory final : public FarHistory {
 public:
  OutputFileHistory(int fd, uint64_t offset) : fd_(fd), offset_(offset) {}

  [[nodiscard]] ResultCode keep(const uint8_t* data, uint32_t size) override;
  [[nodiscard]] ResultCode read(uint64_t pos, uint8_t* dst, uint32_t size) override;

 private:
  int fd_;
  uint64_t offset_;
};

}  // namespace ykdec
