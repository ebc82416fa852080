// header_reader_test.cpp: the header field primitives read exactly the bytes
// they should, never past the end of the buffer, and fail with the right code.
#include "archive/header_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/test_allocators.h"

namespace ykdec {
namespace {

// Owns the bytes a cursor walks; an exact-size vector lets the sanitizer see
// any read past the end.
struct Bytes {
  // The cursor borrows a pointer into data, so data must be filled before cursor is built; the
  // declaration order of the two fields ensures that. A copied Bytes would still walk the
  // original's buffer.
  explicit Bytes(std::vector<uint8_t> b) : data(std::move(b)), cursor{data.data(), size()} {}
  uint32_t size() const { return static_cast<uint32_t>(data.size()); }
  // Measured against the current size of data, so the result is right only if the cursor was built
  // over that same size.
  uint32_t consumed() const { return size() - cursor.remaining; }
  std::vector<uint8_t> data;
  HeaderCursor cursor;
};

struct NumberCase {
  std::vector<uint8_t> bytes;
  uint64_t value;
};

// The number of leading one bits in the first byte tells how many bytes follow. Those hold the low
// part, least significant byte first, and the bits left over in the first byte go on top. 0xE1
// 0x02 0x03 0x04 has three leading ones, so the low part is 0x040302 and the remaining 1 lands
// above it: 0x01040302.
TEST(CursorReadNumber, DecodesEveryWidthAndConsumesExactlyIt) {
  const NumberCase cases[] = {
      {{0x00}, 0},
      {{0x7F}, 127},
      {{0x80, 0x80}, 128},
      {{0x80, 0x05}, 5},  // longer than needed
      {{0xBF, 0xFF}, 16383},
      {{0xC0, 0x00, 0x40}, 16384},
      {{0xDF, 0xFF, 0xFF}, (1u << 21) - 1},
      {{0xE1, 0x02, 0x03, 0x04}, 0x01040302},
      {{0xF7, 0x01, 0x02, 0x03, 0x04}, 0x0704030201ull},
      {{0xFB, 1, 2, 3, 4, 5}, 0x030504030201ull},
      {{0xFD, 1, 2, 3, 4, 5, 6}, 0x01060504030201ull},
      {{0xFE, 0x01, 0, 0, 0, 0, 0, 0}, 1},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, UINT64_MAX},
      {{0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201ull},
  };
  for (const NumberCase& tc : cases) {
    Bytes b(tc.bytes);
    b.data.push_back(0x55);  // a following byte that must stay unread
    // Growing the vector may have moved its buffer and has changed its size, so the constructor's
    // cursor is stale and must be replaced.
    b.cursor = HeaderCursor{b.data.data(), b.size()};
    uint64_t value = 0;
    ASSERT_EQ(cursorReadNumber(b.cursor, value), RES_OK) << tc.value;
    EXPECT_EQ(value, tc.value);
    EXPECT_EQ(b.consumed(), tc.bytes.size()) << tc.value;
  }
}

TEST(CursorReadNumber, FailsWhenTheAnnouncedBytesAreMissing) {
  // Each entry is one byte short: 0xC0 asks for two more bytes and gets one, 0xFE asks for seven
  // and gets six, and the empty entry lacks even the first byte.
  const std::vector<std::vector<uint8_t>> truncated = {
      {}, {0x80}, {0xC0, 0x00}, {0xFE, 1, 2, 3, 4, 5, 6}, {0xFF, 1, 2, 3, 4, 5, 6, 7}};
  for (const auto& bytes : truncated) {
    Bytes b(bytes);
    uint64_t value = 0;
    EXPECT_EQ(cursorReadNumber(b.cursor, value), RES_BAD_ARCHIVE) << bytes.size();
    // A failed read uses up whatever was left, so nothing can be parsed from the cursor
    // afterwards.
    EXPECT_EQ(b.cursor.remaining, 0u);
  }
}

// The limit has to be checked on the full 64-bit value. Narrowing first would turn 2^32 into 0 and
// 0x0100000000000005 into 5, and both would pass as small numbers. The largest accepted value is
// 0x03FFFFFF, which is 67108863.
TEST(CursorReadSmallNumber, AcceptsBelowTwoToThe26AndRefusesTheRest) {
  struct Case {
    std::vector<uint8_t> bytes;
    ResultCode rc;
    uint32_t value;
  };
  const Case cases[] = {
      {{0xE3, 0xFF, 0xFF, 0xFF}, RES_OK, 67108863},
      {{0xE4, 0x00, 0x00, 0x00}, RES_UNSUPPORTED, 0},           // 2^26
      {{0xF0, 0x00, 0x00, 0x00, 0x80}, RES_UNSUPPORTED, 0},     // 2^31
      {{0xF1, 0x00, 0x00, 0x00, 0x00}, RES_UNSUPPORTED, 0},     // 2^32, low word 0
      {{0xFF, 5, 0, 0, 0, 0, 0, 0, 1}, RES_UNSUPPORTED, 0},     // high word only
      {{0xE0}, RES_BAD_ARCHIVE, 0},                             // read failure passes on
  };
  for (const Case& tc : cases) {
    Bytes b(tc.bytes);
    uint32_t value = 0;
    EXPECT_EQ(cursorReadSmallNumber(b.cursor, value), tc.rc);
    // The output is compared only on success; its content after a refusal is not part of what is
    // tested.
    if (tc.rc == RES_OK) {
      EXPECT_EQ(value, tc.value);
    }
  }
}

TEST(CursorReadBytes, CopiesAndRefusesToReadPastTheEnd) {
  Bytes b({1, 2, 3, 4, 5});
  uint32_t v = 0;
  ASSERT_EQ(cursorReadUInt32(b.cursor, v), RES_OK);
  EXPECT_EQ(v, 0x04030201u);
  uint8_t out[2] = {0, 0};
  // Four of the five bytes are gone, so one is left for a request of two. The read copies that
  // one, empties the cursor and then reports the failure, which is why out[0] is 5.
  EXPECT_EQ(cursorReadBytes(b.cursor, out, 2), RES_BAD_ARCHIVE);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(b.cursor.remaining, 0u);
  EXPECT_EQ(cursorReadUInt32(b.cursor, v), RES_BAD_ARCHIVE);
}

TEST(CursorSkip, MovesByTheSizeOrNotAtAll) {
  Bytes b({1, 2, 3});
  // The size is 64 bits wide. Cut to 32 bits it would be 1, and the skip would wrongly succeed.
  // Unlike a failed read, a refused skip leaves the cursor where it was.
  EXPECT_EQ(cursorSkip(b.cursor, (1ull << 32) + 1), RES_BAD_ARCHIVE);
  EXPECT_EQ(cursorSkip(b.cursor, 4), RES_BAD_ARCHIVE);
  EXPECT_EQ(b.cursor.remaining, 3u);
  EXPECT_EQ(cursorSkip(b.cursor, 3), RES_OK);
  EXPECT_EQ(b.cursor.remaining, 0u);
  EXPECT_EQ(cursorSkip(b.cursor, 1), RES_BAD_ARCHIVE);
  // Skipping nothing is valid even on a spent cursor.
  EXPECT_EQ(cursorSkip(b.cursor, 0), RES_OK);
}

TEST(CursorSkipUntilId, SkipsPropertiesUpToTheWantedId) {
  // A property is an ID, a size and that many bytes. Here 0x0A with size 1 and its byte 0xFF are
  // passed over, then the wanted 0x09 is read too, so four bytes are consumed and 0x77 stays.
  Bytes found({0x0A, 0x01, 0xFF, 0x09, 0x77});
  ASSERT_EQ(cursorSkipUntilId(found.cursor, ID_SIZE), RES_OK);
  EXPECT_EQ(found.consumed(), 4u);

  // Reaching the end marker 0x00 first is an error, even though the wanted ID comes right after
  // it.
  Bytes endFirst({0x00, 0x09});
  EXPECT_EQ(cursorSkipUntilId(endFirst.cursor, ID_SIZE), RES_BAD_ARCHIVE);
  Bytes tooLong({0x0A, 0x05, 0xFF, 0x09});
  EXPECT_EQ(cursorSkipUntilId(tooLong.cursor, ID_SIZE), RES_BAD_ARCHIVE);
  // An ID whose low word matches is a different ID.
  Bytes wide({0xF1, 0x09, 0, 0, 0, 0x00, 0x09});
  // 0xF1 0x09 0 0 0 is 2^32 + 9. It is skipped as a property of size 0, and the real 0x09 at the
  // end gives the match.
  EXPECT_EQ(cursorSkipUntilId(wide.cursor, ID_SIZE), RES_OK);
  EXPECT_EQ(wide.cursor.remaining, 0u);
}

TEST(CursorSkipArchiveProps, ConsumesTheListThroughItsEnd) {
  // The end marker belongs to the list and is consumed with it: 1 + 1 + 2 + 1 bytes, with 0x42
  // left for the next reader.
  Bytes ok({0x03, 0x02, 0xAA, 0xBB, 0x00, 0x42});
  ASSERT_EQ(cursorSkipArchiveProps(ok.cursor), RES_OK);
  EXPECT_EQ(ok.consumed(), 5u);
  Bytes shortProp({0x03, 0x05, 0xAA, 0x00});
  EXPECT_EQ(cursorSkipArchiveProps(shortProp.cursor), RES_BAD_ARCHIVE);
  // The property is complete, but the cursor runs dry where the next ID or the end marker is due.
  Bytes noEnd({0x03, 0x00});
  EXPECT_EQ(cursorSkipArchiveProps(noEnd.cursor), RES_BAD_ARCHIVE);
}

TEST(CursorReadBitVector, ReadsMostSignificantBitFirst) {
  test::TrackingAllocator alloc;
  Bytes b({0x81, 0x80, 0x33});
  uint8_t* flags = nullptr;
  // Nine flags round up to two bytes of input, and each flag gets its own byte in the output. 0x81
  // gives 1,0,0,0,0,0,0,1 and the top bit of 0x80 gives the ninth.
  ASSERT_EQ(cursorReadBitVector(b.cursor, 9, flags, alloc), RES_OK);
  const std::vector<uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(std::vector<uint8_t>(flags, flags + 9), expected);
  EXPECT_EQ(b.consumed(), 2u);
  alloc.free(flags);

  uint8_t* none = reinterpret_cast<uint8_t*>(&b);  // must be overwritten with null
  ASSERT_EQ(cursorReadBitVector(b.cursor, 0, none, alloc), RES_OK);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(b.consumed(), 2u);

  uint8_t* truncated = nullptr;
  // Nine flags need two bytes and only 0x33 is left.
  EXPECT_EQ(cursorReadBitVector(b.cursor, 9, truncated, alloc), RES_BAD_ARCHIVE);
  alloc.free(truncated);
  EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(CursorReadDefinedVector, NonZeroAllDefinedByteMarksEveryItem) {
  test::TrackingAllocator alloc;
  // Any non-zero first byte, not just 1, means that no bit vector follows.
  Bytes all({0x02});
  uint8_t* flags = nullptr;
  ASSERT_EQ(cursorReadDefinedVector(all.cursor, 3, flags, alloc), RES_OK);
  EXPECT_EQ(std::vector<uint8_t>(flags, flags + 3), (std::vector<uint8_t>{1, 1, 1}));
  alloc.free(flags);

  // A zero first byte is followed by the bits: 0x40 is 0100 0000, so only item 1 is set.
  Bytes some({0x00, 0x40});
  ASSERT_EQ(cursorReadDefinedVector(some.cursor, 3, flags, alloc), RES_OK);
  EXPECT_EQ(std::vector<uint8_t>(flags, flags + 3), (std::vector<uint8_t>{0, 1, 0}));
  alloc.free(flags);

  Bytes zeroItems({0x00});
  // flags still holds the address freed above; the reader has to overwrite it with null.
  ASSERT_EQ(cursorReadDefinedVector(zeroItems.cursor, 0, flags, alloc), RES_OK);
  EXPECT_EQ(zeroItems.cursor.remaining, 0u);  // the byte is read even for 0 items
  EXPECT_EQ(flags, nullptr);
}

TEST(CursorReadCrcList, ReadsCrcsOfDefinedItemsOnly) {
  test::TrackingAllocator alloc;
  Bytes b({0x00, 0xA0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99});
  uint8_t* defined = nullptr;
  uint32_t* crcs = nullptr;
  // 0xA0 is 1010 0000, so items 0 and 2 are defined and just two CRCs are stored. The array is
  // indexed by item, which puts the second stored CRC at index 2, not 1.
  ASSERT_EQ(cursorReadCrcList(b.cursor, 3, defined, crcs, alloc), RES_OK);
  EXPECT_EQ(std::vector<uint8_t>(defined, defined + 3), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(crcs[0], 0x44332211u);
  EXPECT_EQ(crcs[2], 0x88776655u);
  EXPECT_EQ(b.cursor.remaining, 1u);
  alloc.free(defined);
  alloc.free(crcs);

  Bytes empty({0x01, 0x77});
  ASSERT_EQ(cursorReadCrcList(empty.cursor, 0, defined, crcs, alloc), RES_OK);
  EXPECT_EQ(empty.consumed(), 1u);
  EXPECT_EQ(defined, nullptr);
  EXPECT_EQ(crcs, nullptr);

  Bytes shortCrcs({0x01, 0x11, 0x22, 0x33, 0x44, 0x55});
  // Two defined items need eight CRC bytes and five are present.
  EXPECT_EQ(cursorReadCrcList(shortCrcs.cursor, 2, defined, crcs, alloc), RES_BAD_ARCHIVE);
  alloc.free(defined);
  alloc.free(crcs);
  EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(CursorVectors, ReportAllocationFailure) {
  test::TrackingAllocator alloc;
  // The input is long enough for eight flags, so the refused allocation is the one reason to fail.
  alloc.failAt(1);
  Bytes b({0x00, 0xFF});
  uint8_t* flags = nullptr;
  EXPECT_EQ(cursorReadDefinedVector(b.cursor, 8, flags, alloc), RES_NO_MEMORY);
  EXPECT_EQ(flags, nullptr);

  test::TrackingAllocator second;
  // The flags are allocated first and the CRC array second. When the second fails, the caller
  // still owns the flags and must free them.
  second.failAt(2);
  Bytes list({0x01, 1, 2, 3, 4});
  uint32_t* crcs = nullptr;
  EXPECT_EQ(cursorReadCrcList(list.cursor, 1, flags, crcs, second), RES_NO_MEMORY);
  EXPECT_EQ(crcs, nullptr);
  second.free(flags);
  EXPECT_EQ(second.liveBlocks(), 0u);
}

TEST(CursorVectors, HugeCountsOverFewBytesAllocateNothing) {
  test::TrackingAllocator alloc;
  Bytes b({0x00, 0xFF, 0xFF});
  uint8_t* flags = nullptr;
  EXPECT_EQ(cursorReadBitVector(b.cursor, SMALL_NUMBER_LIMIT - 1, flags, alloc), RES_BAD_ARCHIVE);
  Bytes all({0x01, 0xAA, 0xBB});
  uint32_t* crcs = nullptr;
  // A thousand defined items need 4000 CRC bytes and two are left. The peak limit below leaves
  // room for one flag byte per item but not for the CRC array.
  EXPECT_EQ(cursorReadCrcList(all.cursor, 1000, flags, crcs, alloc), RES_BAD_ARCHIVE);
  alloc.free(flags);
  EXPECT_EQ(crcs, nullptr);
  EXPECT_LE(alloc.peakBytes(), 1000u);
}

TEST(CursorReadExternalByte, OnlyZeroIsAccepted) {
  Bytes zero({0x00});
  EXPECT_EQ(cursorReadExternalByte(zero.cursor), RES_OK);
  // The first call used up the single byte, so this one fails for lack of input rather than for
  // its value.
  EXPECT_EQ(cursorReadExternalByte(zero.cursor), RES_BAD_ARCHIVE);
  Bytes one({0x01});
  EXPECT_EQ(cursorReadExternalByte(one.cursor), RES_BAD_ARCHIVE);
}

}  // namespace
}  // namespace ykdec
