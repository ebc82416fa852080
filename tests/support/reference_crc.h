// reference_crc.h: CRC-32 from its definition, one bit at a time, as the tests' oracle
// for the table and folding code that the library and the writer use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ykdec::test {

/// One byte into a running (pre-inverted) CRC-32 value, bit by bit.
inline uint32_t referenceCrcByte(uint32_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  return crc;
}

/// The CRC-32 of `size` bytes at `data`.
inline uint32_t referenceCrc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = referenceCrcByte(crc, data[i]);
  return ~crc;
}

}  // namespace ykdec::test
