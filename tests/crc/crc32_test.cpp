// crc32_test.cpp: the sliced CRC-32 against the bitwise definition and the
// standard check value, and the little-endian feeding of numbers that the
// signature-header check relies on.
#include "crc/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/reference_crc.h"

namespace ykdec {
namespace {

// Builds the shared table once, before the first test of the suite feeds any bytes.
class Crc32Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { buildCrcTable(); }
};

TEST_F(Crc32Test, CheckValueAndEmptyInput) {
  EXPECT_TRUE(crcCheckBuffer(0xCBF43926u, "123456789", 9));
  // The CRC of no bytes is 0, and a null pointer is accepted with size 0. The next two checks make
  // sure that an empty buffer does not match just any expected value.
  EXPECT_TRUE(crcCheckBuffer(0, nullptr, 0));
  EXPECT_FALSE(crcCheckBuffer(1, nullptr, 0));
  EXPECT_FALSE(crcCheckBuffer(0xFFFFFFFFu, nullptr, 0));
}

TEST_F(Crc32Test, SlicedMatchesBitwiseAtEveryLengthAndAlignment) {
  std::mt19937 rng(20261222);
  std::vector<uint8_t> data(4096 + 16);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // Offsets 0 to 8 pass through every alignment within 8 bytes, and the lengths sit on and beside
  // multiples of 8, where a sliced loop hands over to its tail.
  for (size_t offset = 0; offset < 9; ++offset)
    for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4096}) {
      uint32_t sliced, bytewise;
      crcStart(sliced);
      crcStart(bytewise);
      crcAddBytes(sliced, data.data() + offset, static_cast<uint32_t>(len));
      crcAddBytesBytewise(bytewise, data.data() + offset, static_cast<uint32_t>(len));
      // Comparing both loops with a separate bitwise CRC exposes a mistake that they might share,
      // such as a wrong table.
      const uint32_t expected = test::referenceCrc32(data.data() + offset, len);
      EXPECT_EQ(crcValue(sliced), expected) << "offset " << offset << " len " << len;
      EXPECT_EQ(crcValue(bytewise), expected);
    }
}

TEST_F(Crc32Test, SplitFeedingEqualsOneCall) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  uint32_t whole, parts;
  crcStart(whole);
  crcAddBytes(whole, data.data(), 300);
  crcStart(parts);
  // The pieces of 5, 200 and 95 bytes add up to 300, and the first makes the second start at an
  // odd offset. The running values are compared directly, so no state may be lost between calls.
  crcAddBytes(parts, data.data(), 5);
  crcAddBytes(parts, data.data() + 5, 200);
  crcAddBytes(parts, data.data() + 205, 95);
  EXPECT_EQ(parts, whole);
}

TEST_F(Crc32Test, NumbersAreFedLeastSignificantByteFirst) {
  const uint8_t le32[] = {0x78, 0x56, 0x34, 0x12};
  const uint8_t be32[] = {0x12, 0x34, 0x56, 0x78};
  uint32_t viaU32, viaLe, viaBe;
  crcStart(viaU32);
  crcAddU32(viaU32, 0x12345678u);
  crcStart(viaLe);
  crcAddBytes(viaLe, le32, 4);
  crcStart(viaBe);
  crcAddBytes(viaBe, be32, 4);
  EXPECT_EQ(viaU32, viaLe);
  // Shows that the equality above depends on byte order and would not hold for any four bytes.
  EXPECT_NE(viaU32, viaBe);

  // The upper half of a 64-bit value goes out as bytes 5 to 8.
  const uint8_t le64[] = {0x01, 0x02, 0x03, 0x04, 0xA5, 0xB6, 0xC7, 0xD8};
  uint32_t viaU64, viaBytes;
  crcStart(viaU64);
  crcAddU64(viaU64, 0xD8C7B6A504030201ull);
  crcStart(viaBytes);
  crcAddBytes(viaBytes, le64, 8);
  EXPECT_EQ(viaU64, viaBytes);
  // The same low half with a zero upper half must give another result, which proves that the upper
  // 32 bits are fed.
  uint32_t lowOnly;
  crcStart(lowOnly);
  crcAddU64(lowOnly, 0x04030201ull);
  EXPECT_NE(lowOnly, viaU64);
}

TEST_F(Crc32Test, TableEntriesFollowTheDefinition) {
  // Feeding the single byte i into a zero running value yields table entry i.
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t r = test::referenceCrcByte(0, static_cast<uint8_t>(i));
    // Starts from 0 rather than through `crcStart`, so that the byte alone picks the table entry
    // and nothing else is mixed in.
    uint32_t value = 0;
    const uint8_t byte = static_cast<uint8_t>(i);
    crcAddBytesBytewise(value, &byte, 1);
    EXPECT_EQ(value, r);
  }
}

}  // namespace
}  // namespace ykdec
