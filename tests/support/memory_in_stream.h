// memory_in_stream.h: InStream over bytes in memory, for tests.
//
// Follows the FileInStream contract (pieces of at most `pieceLimit` bytes,
// 4096 by default, in a buffer the stream owns; seeks of 2^31 or more fail;
// a seek past the end succeeds and later reads give 0 bytes) and counts reads
// and seeks so that tests can see what a caller asked for. Optional faults:
// a read result to return after a number of reads, and pieces shorter than
// asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "io/in_stream.h"

namespace ykdec::test {

class MemoryInStream final : public InStream {
 public:
  explicit MemoryInStream(std::vector<uint8_t> bytes, uint32_t pieceLimit = 4096)
      : bytes_(std::move(bytes)), pieceLimit_(pieceLimit) {}

  [[nodiscard]] ResultCode read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) override;
  [[nodiscard]] ResultCode seek(uint32_t pos) override;

  /// After `reads` successful reads, every further read returns `code`.
  void failReadsAfter(uint64_t reads, ResultCode code) {
    failAfter_ = reads;
    failCode_ = code;
  }

  uint64_t readCount() const { return reads_; }
  uint64_t seekCount() const { return seeks_; }
  uint64_t bytesRead() const { return bytesRead_; }
  uint64_t position() const { return pos_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> piece_;
  uint32_t pieceLimit_;
  uint64_t pos_ = 0;
  uint64_t reads_ = 0;
  uint64_t seeks_ = 0;
  uint64_t bytesRead_ = 0;
  uint64_t failAfter_ = UINT64_MAX;
  ResultCode failCode_ = RES_OK;
};

}  // namespace ykdec::test
