// crc32.h: CRC-32 as IEEE 802.3 defines it, for every integrity check of the
// archive.
//
// Reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// complement, bytes fed least significant bit first. buildCrcTable() must run
// once before any other operation; the tables are read-only afterwards.
#pragma once

#include <cstdint>

namespace ykdec {

/// Fills the lookup tables. Runs once at start-up, before any reader.
void buildCrcTable();

/// Sets a running value to its start state.
inline void crcStart(uint32_t& value) { value = 0xFFFFFFFFu; }

/// The CRC of everything fed into a running value.
[[nodiscard]] inline uint32_t crcValue(uint32_t value) { return ~value; }

/// Feeds `size` bytes in order.
void crcAddBytes(uint32_t& value, const void* data, uint32_t size);

/// Feeds the 4 bytes of `v`, least significant first (its stored form).
void crcAddU32(uint32_t& value, uint32_t v);

/// Feeds the 8 bytes of `v`, least significant first (its stored form).
void crcAddU64(uint32_t& value, uint64_t v);

/// True when the CRC of the `size` bytes at `data` equals `expected`.
[[nodiscard]] bool crcCheckBuffer(uint32_t expected, const void* data, uint32_t size);

/// The one-byte-per-step reference loop; tests and benchmarks compare the
/// sliced crcAddBytes with it.
void crcAddBytesBytewise(uint32_t& value, const void* data, uint32_t size);

}  // namespace ykdec
