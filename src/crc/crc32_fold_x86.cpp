// crc32_fold_x86.cpp: CRC-32 by folding with carry-less multiplication.
//
// The input is taken in 16-byte lanes, each the polynomial of its 128 bits
// (first byte, lowest bit, highest degree). A lane X followed by D more bits
// of input contributes X * x^D; splitting X into its two 64-bit halves and
// multiplying each by x^D (or x^(D+64)) reduced mod P gives a product of at
// most 96 bits that is congruent and fits into the lane D bits later, so it
// is XORed into that lane. Several lanes are folded side by side to hide the
// multiplier's latency, then folded into one; the remaining lane is congruent
// to everything read, so feeding its 16 bytes through the table loop from a
// zero value gives the running value, and the last few bytes follow there.
// The running value that comes in is XORed into the first four bytes, which
// is what the table loop does too.
//
// Every multiplier is computed from the polynomial at compile time
// (foldMultiplier); the tests recompute them on their own.
#include "crc/crc32_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace ykdec::crc_detail {
namespace {

#define YK_TARGET_PCLMUL __attribute__((target("sse2,pclmul")))
#define YK_TARGET_VPCLMUL __attribute__((target("avx2,pclmul,vpclmulqdq")))

// A pair of multipliers for folding over `distance` bits: the low 64-bit half
// of a lane (its first eight bytes, the higher degrees) is D + 64 bits ahead
// of the target lane's top, the high half D bits.
struct FoldPair {
  uint64_t lowHalf;
  uint64_t highHalf;
};

constexpr FoldPair foldPair(uint64_t distance) {
  return {foldMultiplier(distance + 32), foldMultiplier(distance - 32)};
}

constexpr FoldPair FOLD_128 = foldPair(128);
constexpr FoldPair FOLD_256 = foldPair(256);
constexpr FoldPair FOLD_512 = foldPair(512);
constexpr FoldPair FOLD_1024 = foldPair(1024);

// Four 16-byte lanes in flight, 64 bytes a round.
constexpr uint32_t PCLMUL_MIN_SIZE = 64;
// Four 32-byte registers in flight, 128 bytes a round.
constexpr uint32_t VPCLMUL_MIN_SIZE = 256;

YK_TARGET_PCLMUL inline __m128i pairOf(FoldPair k) {
  return _mm_set_epi64x(static_cast<long long>(k.highHalf), static_cast<long long>(k.lowHalf));
}

YK_TARGET_PCLMUL inline __m128i load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x folded over the distance of k, XORed into `into`.
YK_TARGET_PCLMUL inline __m128i fold128(__m128i x, __m128i k, __m128i into) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00),
                                     _mm_clmulepi64_si128(x, k, 0x11)),
                       into);
}

// One lane congruent to everything before p: folds the remaining whole lanes
// into it, then hands it and the last bytes to the table loop.
YK_TARGET_PCLMUL uint32_t finishFromLane(__m128i x, const uint8_t* p, uint32_t size) {
  const __m128i k128 = pairOf(FOLD_128);
  for (; size >= 16; size -= 16, p += 16) x = fold128(x, k128, load128(p));
  alignas(16) uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
  return crcSliced(crcSliced(0, lane, 16), p, size);
}

YK_TARGET_PCLMUL uint32_t crcPclmul(uint32_t value, const uint8_t* p, uint32_t size) {
  if (size < PCLMUL_MIN_SIZE) return crcSliced(value, p, size);
  const __m128i k512 = pairOf(FOLD_512);
  const __m128i k128 = pairOf(FOLD_128);
  __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(value)));
  __m128i x1 = load128(p + 16);
  __m128i x2 = load128(p + 32);
  __m128i x3 = load128(p + 48);
  p += 64;
  size -= 64;
  for (; size >= 64; size -= 64, p += 64) {
    x0 = fold128(x0, k512, load128(p));
    x1 = fold128(x1, k512, load128(p + 16));
    x2 = fold128(x2, k512, load128(p + 32));
    x3 = fold128(x3, k512, load128(p + 48));
  }
  x1 = fold128(x0, k128, x1);
  x2 = fold128(x1, k128, x2);
  x3 = fold128(x2, k128, x3);
  return finishFromLane(x3, p, size);
}

YK_TARGET_VPCLMUL inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Both lanes of x folded over the distance of k, XORed into `into`.
YK_TARGET_VPCLMUL inline __m256i fold256(__m256i x, __m256i k, __m256i into) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                           _mm256_clmulepi64_epi128(x, k, 0x11)),
                          into);
}

YK_TARGET_VPCLMUL inline __m256i pairOf256(FoldPair k) {
  return _mm256_broadcastsi128_si256(pairOf(k));
}

YK_TARGET_VPCLMUL uint32_t crcVpclmul(uint32_t value, const uint8_t* p, uint32_t size) {
  if (size < VPCLMUL_MIN_SIZE) return crcPclmul(value, p, size);
  const __m256i k1024 = pairOf256(FOLD_1024);
  const __m256i k256 = pairOf256(FOLD_256);
  __m256i y0 = _mm256_xor_si256(load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(
                                                static_cast<int>(value))));
  __m256i y1 = load256(p + 32);
  __m256i y2 = load256(p + 64);
  __m256i y3 = load256(p + 96);
  p += 128;
  size -= 128;
  for (; size >= 128; size -= 128, p += 128) {
    y0 = fold256(y0, k1024, load256(p));
    y1 = fold256(y1, k1024, load256(p + 32));
    y2 = fold256(y2, k1024, load256(p + 64));
    y3 = fold256(y3, k1024, load256(p + 96));
  }
  y1 = fold256(y0, k256, y1);
  y2 = fold256(y1, k256, y2);
  y3 = fold256(y2, k256, y3);
  // The register's two lanes, the first folded into the second.
  const __m128i x = fold128(_mm256_castsi256_si128(y3), pairOf(FOLD_128),
                            _mm256_extracti128_si256(y3, 1));
  return finishFromLane(x, p, size);
}

// The 63-bit carry-less product of two reflected values, shifted up once, is
// a 64-bit reflected polynomial: its low word the coefficients of x^63 to
// x^32, its high word those of x^31 to x^0. The low word times x^32 mod P is
// what feeding four zero bytes does to a running value: four lookups.
YK_TARGET_PCLMUL uint32_t polyMulModPclmul(uint32_t a, uint32_t b) {
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                               _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
  const uint64_t d = static_cast<uint64_t>(_mm_cvtsi128_si64(product)) << 1;
  const uint32_t low = static_cast<uint32_t>(d);
  return crcTables[3][low & 0xFFu] ^ crcTables[2][(low >> 8) & 0xFFu] ^
         crcTables[1][(low >> 16) & 0xFFu] ^ crcTables[0][low >> 24] ^
         static_cast<uint32_t>(d >> 32);
}

}  // namespace

PolyMulFn pclmulPolyMul() { return pclmulKernel() != nullptr ? polyMulModPclmul : nullptr; }

CrcKernelFn pclmulKernel() {
  return __builtin_cpu_supports("pclmul") ? crcPclmul : nullptr;
}

CrcKernelFn vpclmulKernel() {
  return pclmulKernel() != nullptr && __builtin_cpu_supports("avx2") &&
                 __builtin_cpu_supports("vpclmulqdq")
             ? crcVpclmul
             : nullptr;
}

}  // namespace ykdec::crc_detail

#else

namespace ykdec::crc_detail {

CrcKernelFn pclmulKernel() { return nullptr; }
CrcKernelFn vpclmulKernel() { return nullptr; }
PolyMulFn pclmulPolyMul() { return nullptr; }

}  // namespace ykdec::crc_detail

#endif
