// generated_archive.h: archives of any size that exist only as a function of
// the position, for tests that reach past 4 GiB without the bytes on disk or
// in memory.
//
// A GeneratedArchive is a pattern (the byte at position p depends on p mod
// 64 KiB and on p's high word, so that a position and the same position
// modulo 2^32 hold different bytes) overlaid with fixed runs: the signature
// header, the header, any small packed stream. Its streams hand out pieces
// straight from the pattern's tables. patternCrc gives the CRC-32 of any
// range of the pattern without reading it, so expected CRCs of gigabytes
// cost nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "io/in_stream.h"

namespace ykdec::test {

class GeneratedArchive {
 public:
  explicit GeneratedArchive(uint64_t size) : size_(size) {}

  /// Places `bytes` at `position`, over the pattern. Runs must not overlap.
  void place(uint64_t position, std::vector<uint8_t> bytes);

  uint64_t size() const { return size_; }
  /// The pattern's byte at `position` (fixed runs aside).
  static uint8_t patternAt(uint64_t position);
  /// CRC-32 of the pattern's `length` bytes from `position` on.
  static uint32_t patternCrc(uint64_t position, uint64_t length);

  /// Up to `maxSize` bytes from `position` on, without copying; 0 at the end.
  const uint8_t* piece(uint64_t position, uint64_t maxSize, uint32_t& got) const;

 private:
  struct Run {
    uint64_t position;
    std::vector<uint8_t> bytes;
  };
  uint64_t size_;
  std::vector<Run> runs_;
};

/// A stream over a GeneratedArchive with 64-bit positions, counting the
/// bytes it hands out and recording the positions it is asked for.
class GeneratedInStream final : public InStream {
 public:
  explicit GeneratedInStream(const GeneratedArchive& archive) : archive_(archive) {}

  [[nodiscard]] ResultCode read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) override;
  [[nodiscard]] ResultCode seek(uint32_t pos) override { return seek64(pos); }
  [[nodiscard]] ResultCode seek64(uint64_t pos) override;

  uint64_t bytesRead() const { return bytesRead_; }
  const std::vector<uint64_t>& seeks() const { return seeks_; }

 private:
  const GeneratedArchive& archive_;
  uint64_t pos_ = 0;
  uint64_t bytesRead_ = 0;
  std::vector<uint64_t> seeks_;
};

/// Receives bytes and keeps only their count and CRC-32.
struct CheckingSink {
  uint64_t length = 0;
  uint32_t crc = 0xFFFFFFFFu;  // running value
  void add(const void* data, uint64_t size);
  uint32_t value() const { return ~crc; }
};

}  // namespace ykdec::test
