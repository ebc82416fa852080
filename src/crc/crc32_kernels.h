// crc32_kernels.h: the interchangeable loops behind crcAddBytes, the GF(2)
// arithmetic modulo the CRC polynomial that their constants come from, and
// the hook that tests and the YKDEC_CRC_KERNEL variable use to pick a loop.
// Internal to the library.
#pragma once

#include <cstdint>

namespace ykdec::crc_detail {

/// Feeds `size` bytes into a running value (not complemented).
using CrcKernelFn = uint32_t (*)(uint32_t value, const uint8_t* data, uint32_t size);

/// The byte tables: Tk[i] is the effect of byte i followed by k zero bytes.
/// Filled by buildCrcTable.
extern uint32_t crcTables[8][256];

/// The eight-table loop: the fallback and the loop for short inputs.
uint32_t crcSliced(uint32_t value, const uint8_t* data, uint32_t size);

// Polynomials below are in the CRC's reflected form: bit 31 is the
// coefficient of x^0, bit 0 that of x^31. P itself is x^32 plus the terms
// of CRC_POLYNOMIAL.
inline constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;
inline constexpr uint32_t POLY_ONE = 0x80000000u;  // x^0

/// a * b mod P: b is multiplied by x once per coefficient of a, the x^32
/// that falls out replaced by the rest of P.
constexpr uint32_t polyMulMod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (; a != 0; a <<= 1) {
    product ^= b & (0u - (a >> 31));
    b = (b >> 1) ^ (CRC_POLYNOMIAL & (0u - (b & 1u)));
  }
  return product;
}

/// x^n mod P, by squaring.
constexpr uint32_t polyXPowMod(uint64_t n) {
  uint32_t result = POLY_ONE;
  uint32_t square = POLY_ONE >> 1;  // x^1
  for (; n != 0; n >>= 1) {
    if ((n & 1u) != 0) result = polyMulMod(result, square);
    square = polyMulMod(square, square);
  }
  return result;
}

/// The multiplier that folds a 64-bit half of a 16-byte lane forward so that
/// its product lands in a lane `distance` bits later: x^(distance ± 32) mod P,
/// shifted left once so that a 64 x 33-bit carry-less product comes out
/// aligned with the lane (the product of two reflected operands falls one bit
/// short of the lane's top).
constexpr uint64_t foldMultiplier(uint64_t exponent) {
  return static_cast<uint64_t>(polyXPowMod(exponent)) << 1;
}

/// The carry-less-multiplication loops, or null where the build or the CPU
/// has none. Both fall back to crcSliced below their minimum length.
CrcKernelFn pclmulKernel();
CrcKernelFn vpclmulKernel();

/// The loop over the Armv8 CRC32 instructions, or null where there are none.
CrcKernelFn armv8CrcKernel();

/// a * b mod P at run time: polyMulMod's loop, or one carry-less
/// multiplication and four table lookups where the chosen kernel multiplies
/// carry-lessly (pclmulPolyMul, null where the CPU cannot).
using PolyMulFn = uint32_t (*)(uint32_t a, uint32_t b);
uint32_t polyMulModPortable(uint32_t a, uint32_t b);
PolyMulFn pclmulPolyMul();
uint32_t polyMulModFast(uint32_t a, uint32_t b);

/// The loops, best first. Each CPU runs a few of them, the table loop always.
enum class CrcKernel { vpclmul, pclmul, armv8Crc, sliced };

/// Makes crcAddBytes use `kernel`, or the first one after it in the order
/// above that this CPU runs; returns the one chosen.
CrcKernel selectKernel(CrcKernel kernel);

/// The loop crcAddBytes uses now.
CrcKernel activeKernel();

}  // namespace ykdec::crc_detail
