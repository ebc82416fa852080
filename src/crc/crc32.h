// crc32.h: CRC-32 as IEEE 802.3 defines it, for every integrity check of the
// archive.
//
// Reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// complement, bytes fed least significant bit first. buildCrcTable() must run
// once before any other operation; the tables are read-only afterwards. It
// also picks the fastest loop this CPU runs (folding by carry-less
// multiplication where there is one, eight tables otherwise); every loop
// gives the same results.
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

/// CRC(A followed by B) from crcA = CRC(A), crcB = CRC(B) and B's size.
[[nodiscard]] uint32_t crcCombine(uint32_t crcA, uint32_t crcB, uint64_t sizeB);

/// What appending `byteCount` zero bytes does to a running value: the value
/// times x^(8 * byteCount) modulo the polynomial. crcCombine is
/// crcShift(crcA, sizeB) ^ crcB.
[[nodiscard]] uint32_t crcShift(uint32_t value, uint64_t byteCount);

/// The one-byte-per-step reference loop; tests and benchmarks compare the
/// faster loops with it.
void crcAddBytesBytewise(uint32_t& value, const void* data, uint32_t size);

/// The eight-table loop that crcAddBytes uses where the CPU lacks carry-less
/// multiplication, and for short inputs; for benchmarks.
void crcAddBytesSliced(uint32_t& value, const void* data, uint32_t size);

}  // namespace ykdec
