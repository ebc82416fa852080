// crc32_kernels_test.cpp: every loop behind crcAddBytes, forced in turn,
// against the bytewise loop; the folding multipliers and the shift against
// polynomial arithmetic done here from scratch; CRC combination against
// direct computation.
#include "crc/crc32_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crc/crc32.h"

namespace ykdec {
namespace {

using crc_detail::CrcKernel;

// `value` is a by-value copy, so the caller's start state survives and the same start can be given
// to `added`. Both helpers return the raw running state, not the finished CRC that `crcValue`
// gives.
uint32_t bytewise(uint32_t value, const uint8_t* data, size_t size) {
  crcAddBytesBytewise(value, data, static_cast<uint32_t>(size));
  return value;
}

// Runs whichever loop is active, so the result tests a given kernel only after `SetUp` has
// selected it.
uint32_t added(uint32_t value, const uint8_t* data, size_t size) {
  crcAddBytes(value, data, static_cast<uint32_t>(size));
  return value;
}

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(size);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

// x^n mod P with P = x^32 + ... in the ordinary bit order (bit i is the
// coefficient of x^i), by multiplying by x n times.
uint32_t plainXPowMod(uint64_t n) {
  // P needs 33 bits: bit 32 is the x^32 term, so the XOR below also clears the bit that the shift
  // carried out. For n = 32, r reaches 0x100000000 and becomes 0x04C11DB7.
  const uint64_t p = 0x104C11DB7ull;
  uint64_t r = 1;
  for (uint64_t i = 0; i < n; ++i) {
    r <<= 1;
    if ((r >> 32) != 0) r ^= p;
  }
  return static_cast<uint32_t>(r);
}

// Converts between the ordinary order and the library's reversed one, where x^0 is the top bit: 1
// becomes 0x80000000.
uint32_t reverseBits(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

class CrcKernelTest : public ::testing::TestWithParam<CrcKernel> {
 protected:
  static void SetUpTestSuite() { buildCrcTable(); }
  void SetUp() override {
    // Saved before anything can skip, because GoogleTest runs `TearDown` even after a skip in
    // `SetUp`.
    previous_ = crc_detail::activeKernel();
    // `selectKernel` returns the kernel actually in force; a different one means the requested
    // loop cannot run here.
    if (crc_detail::selectKernel(GetParam()) != GetParam()) {
      crc_detail::selectKernel(previous_);
      GTEST_SKIP() << "this CPU lacks the instructions";
    }
  }
  void TearDown() override { crc_detail::selectKernel(previous_); }

 private:
  CrcKernel previous_ = CrcKernel::sliced;
};

TEST_P(CrcKernelTest, MatchesBytewiseOverRandomLengthsAndAlignments) {
  // The furthest read ends at 63 + 5000 = 5063, inside the buffer.
  const auto data = randomBytes(5200, 15);
  std::mt19937 rng(GetParam() == CrcKernel::sliced ? 1 : 2);
  for (int round = 0; round < 3000; ++round) {
    const size_t offset = rng() % 64;
    // The first 600 rounds take each length from 0 to 599 once, so that short inputs and tails are
    // not left to chance.
    const size_t len = round < 600 ? static_cast<size_t>(round) : rng() % 5001;
    const uint32_t start = round % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
    ASSERT_EQ(added(start, data.data() + offset, len), bytewise(start, data.data() + offset, len))
        << "offset " << offset << " len " << len;
  }
}

TEST_P(CrcKernelTest, MatchesBytewiseOnLargeInputs) {
  // The longest case ends 255 + 3 = 258 bytes past 1 MiB, within the 300 spare.
  const auto data = randomBytes((1u << 20) + 300, 16);
  for (size_t len : {size_t{1} << 20, (size_t{1} << 20) + 255, size_t{777777}})
    for (size_t offset : {0, 3}) {
      EXPECT_EQ(added(0xFFFFFFFFu, data.data() + offset, len),
                bytewise(0xFFFFFFFFu, data.data() + offset, len))
          << "offset " << offset << " len " << len;
    }
}

TEST(CrcKernelChoice, EnvironmentCapsTheChoice) {
  const CrcKernel previous = crc_detail::activeKernel();
  const char* old = std::getenv("YKDEC_CRC_KERNEL");
  // Copied because `setenv` may invalidate the pointer from `getenv`; afterwards `old` is only
  // compared with null.
  const std::string saved = old != nullptr ? old : "";
  setenv("YKDEC_CRC_KERNEL", "sliced", 1);
  buildCrcTable();
  EXPECT_EQ(crc_detail::activeKernel(), CrcKernel::sliced);
  setenv("YKDEC_CRC_KERNEL", "pclmul", 1);
  buildCrcTable();
  // The setting is an upper limit, so a CPU without pclmul may end on another loop; only the wider
  // one is ruled out.
  EXPECT_NE(crc_detail::activeKernel(), CrcKernel::vpclmul);
  if (old != nullptr) {
    setenv("YKDEC_CRC_KERNEL", saved.c_str(), 1);
  } else {
    unsetenv("YKDEC_CRC_KERNEL");
  }
  // Restoring the variable does not change the active kernel, which the last `buildCrcTable` chose
  // under the cap.
  crc_detail::selectKernel(previous);
}

TEST(CrcPolynomialArithmetic, PowersAndFoldMultipliersFollowFromThePolynomial) {
  // Every exponent up to past the longest folding distance, the ones the
  // loops use among them (distance 128 to 1024, plus and minus 32).
  for (uint64_t n = 0; n <= 1100; ++n) {
    ASSERT_EQ(reverseBits(crc_detail::polyXPowMod(n)), plainXPowMod(n)) << "x^" << n;
    // The multiplier is the reversed remainder moved up one bit, so it can need 33 bits. For n = 0
    // it is 0x100000000, which is why the cast comes before the shift.
    ASSERT_EQ(crc_detail::foldMultiplier(n), static_cast<uint64_t>(reverseBits(plainXPowMod(n))) << 1);
  }
  EXPECT_EQ(reverseBits(crc_detail::polyXPowMod(123457)), plainXPowMod(123457));
}

TEST_P(CrcKernelTest, RunTimeMultiplicationMatchesTheLoop) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    const uint32_t a = static_cast<uint32_t>(rng());
    // The first 32 rounds move a single set bit down through the word, trying each power from x^0
    // to x^31 alone.
    const uint32_t b = round < 32 ? crc_detail::POLY_ONE >> round : static_cast<uint32_t>(rng());
    ASSERT_EQ(crc_detail::polyMulModFast(a, b), crc_detail::polyMulMod(a, b)) << a << " " << b;
  }
}

TEST_P(CrcKernelTest, ShiftEqualsFeedingZeroBytes) {
  const std::vector<uint8_t> zeros((1u << 20) + 3, 0);
  std::mt19937 rng(7);
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{17}, size_t{255},
                   size_t{4096}, size_t{65537}, zeros.size()}) {
    const uint32_t value = static_cast<uint32_t>(rng());
    EXPECT_EQ(crcShift(value, n), bytewise(value, zeros.data(), n)) << n;
  }
  // A zero state stays zero however many zero bytes follow.
  EXPECT_EQ(crcShift(0, 12345), 0u);
  // Counts beyond 32 bits: shifting in two steps equals one.
  const uint64_t big = (uint64_t{1} << 35) + 12345;
  EXPECT_EQ(crcShift(crcShift(0xDEADBEEFu, big), 999), crcShift(0xDEADBEEFu, big + 999));
}

TEST_P(CrcKernelTest, CombineEqualsTheCrcOfTheConcatenation) {
  const auto data = randomBytes(20000, 8);
  std::mt19937 rng(9);
  for (int round = 0; round < 200; ++round) {
    const size_t total = round < 10 ? static_cast<size_t>(round) : rng() % data.size();
    // The split may equal 0 or `total`, so either part can be empty.
    const size_t split = total == 0 ? 0 : rng() % (total + 1);
    uint32_t whole, a, b;
    crcStart(whole);
    crcStart(a);
    crcStart(b);
    crcAddBytes(whole, data.data(), static_cast<uint32_t>(total));
    crcAddBytes(a, data.data(), static_cast<uint32_t>(split));
    crcAddBytes(b, data.data() + split, static_cast<uint32_t>(total - split));
    // Combination takes finished values and the length of the second part only; the first part's
    // length does not matter.
    ASSERT_EQ(crcCombine(crcValue(a), crcValue(b), total - split), crcValue(whole))
        << "total " << total << " split " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLoop, CrcKernelTest,
                         ::testing::Values(CrcKernel::sliced, CrcKernel::pclmul,
                                           CrcKernel::vpclmul, CrcKernel::armv8Crc),
                         [](const ::testing::TestParamInfo<CrcKernel>& info) {
                           // GoogleTest requires these suffixes to be unique and made of letters,
                           // digits or underscores.
                           switch (info.param) {
                             case CrcKernel::sliced: return "Sliced";
                             case CrcKernel::pclmul: return "Pclmul";
                             case CrcKernel::vpclmul: return "Vpclmul";
                             case CrcKernel::armv8Crc: return "Armv8Crc";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace ykdec
