// crc32_combine.cpp: CRCs of concatenations from the CRCs of their parts.
//
// A running value after more bytes is the old value times x^(8n) plus the
// value those bytes give from zero; with the start value and the final
// complement both all ones, the complements cancel and
//   CRC(A B) = CRC(A) * x^(8 |B|) + CRC(B)   (mod P).
// The multiplier comes from the powers x^(8 * 2^k) mod P, one per set bit of
// the byte count, squared out at compile time.
#include <array>
#include <cstddef>

#include "crc/crc32.h"
#include "crc/crc32_kernels.h"

namespace ykdec {
namespace {

using crc_detail::polyMulMod;

constexpr std::array<uint32_t, 64> BYTE_SHIFT_POWERS = [] {
  std::array<uint32_t, 64> powers{};
  powers[0] = crc_detail::polyXPowMod(8);
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = polyMulMod(powers[k - 1], powers[k - 1]);
  return powers;
}();

}  // namespace

uint32_t crcShift(uint32_t value, uint64_t byteCount) {
  for (std::size_t k = 0; byteCount != 0 && value != 0; ++k, byteCount >>= 1)
    if ((byteCount & 1u) != 0) value = crc_detail::polyMulModFast(value, BYTE_SHIFT_POWERS[k]);
  return value;
}

uint32_t crcCombine(uint32_t crcA, uint32_t crcB, uint64_t sizeB) {
  return crcShift(crcA, sizeB) ^ crcB;
}

}  // namespace ykdec
