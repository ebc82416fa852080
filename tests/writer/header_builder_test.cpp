// header_builder_test.cpp: the writer's field encodings byte for byte against the format's
// worked examples: variable-length numbers (minimal, padded and of fixed width), bit and
// defined vectors, CRC lists, UTF-16LE names and the signature header.
#include "writer/header_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/reference_crc.h"

namespace ykdec::tools {
namespace {

using Bytes = std::vector<uint8_t>;

// Needs four readable bytes from `at`, which is not checked. The top byte is cast first because a
// uint8_t promotes to int, where a byte of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t le64(const Bytes& b, size_t at) {
  return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

TEST(NumberEncoding, MinimalFormAtEveryWidthBoundary) {
  struct Case {
    uint64_t value;
    Bytes bytes;
  };
  // Most cases pair the last value of one width with the first of the next. Leading one bits in
  // the first byte count the bytes that follow, and its remaining bits hold the top of the value.
  // So 0x123456789 gives 0xF0 | 1 = 0xF1, then the low four bytes, lowest first.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {16383, {0xBF, 0xFF}},
      {16384, {0xC0, 0x00, 0x40}},
      {(1u << 21) - 1, {0xDF, 0xFF, 0xFF}},
      {1u << 21, {0xE0, 0x00, 0x00, 0x20}},
      {(1u << 28) - 1, {0xEF, 0xFF, 0xFF, 0xFF}},
      {1u << 28, {0xF0, 0x00, 0x00, 0x00, 0x10}},
      {0x123456789ull, {0xF1, 0x89, 0x67, 0x45, 0x23}},
      {(uint64_t{1} << 49) - 1, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {(uint64_t{1} << 56) - 1, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {uint64_t{1} << 56, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01}},
      {~uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeNumber(c.value), c.bytes) << c.value;
    // The count leaves out the first byte, hence the + 1.
    EXPECT_EQ(numberFollowingBytes(c.value) + 1, c.bytes.size()) << c.value;
  }
}

TEST(NumberEncoding, PaddedAndFixedWidthForms) {
  // 5 fits in one byte; the second argument asks for one byte more, so the marker 0x80 comes first
  // and the value moves to the byte after it.
  EXPECT_EQ(encodeNumber(5, 1), (Bytes{0x80, 0x05}));
  // Here the argument is the number of following bytes itself, not an addition to the minimum.
  EXPECT_EQ(encodeNumberWidth(1, 7), (Bytes{0xFE, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encodeNumberWidth(1, 8), (Bytes{0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  // A width below what the value needs is raised; padding stops at nine bytes in all.
  EXPECT_EQ(encodeNumberWidth(16384, 0), (Bytes{0xC0, 0x00, 0x40}));
  EXPECT_EQ(encodeNumber(300, 20).size(), 9u);
  // The padded builder widens IDs and sizes alike.
  EXPECT_EQ(HeaderBuilder(2).id(9).number(0).take(), (Bytes{0xC0, 0x09, 0x00, 0xC0, 0x00, 0x00}));
}

TEST(VectorEncoding, BitDefinedAndCrcLists) {
  // Flags fill each byte from the top bit down: the first eight give 0x81, and the ninth opens a
  // new byte whose unused low bits stay 0.
  EXPECT_EQ(HeaderBuilder().bitVector({1, 0, 0, 0, 0, 0, 0, 1, 1}).take(), (Bytes{0x81, 0x80}));
  EXPECT_TRUE(HeaderBuilder().bitVector({}).take().empty());
  EXPECT_EQ(HeaderBuilder().definedVector({1, 1, 1}).take(), (Bytes{0x01}));
  // An empty vector counts as all defined, so the single byte 0x01 is still written.
  EXPECT_EQ(HeaderBuilder().definedVector({}).take(), (Bytes{0x01}));
  // 0x00 says that not all are defined, 0xA0 holds the flags 101, and the CRC of the undefined
  // middle entry is left out.
  EXPECT_EQ(HeaderBuilder().crcList({1, 0, 1}, {0x11223344, 0xDEAD, 0xA1B2C3D4}).take(),
            (Bytes{0x00, 0xA0, 0x44, 0x33, 0x22, 0x11, 0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(HeaderBuilder().crcList(std::vector<uint32_t>{}).take(), (Bytes{0x01}));
  EXPECT_EQ(HeaderBuilder().property(18, {1, 2, 3}).take(), (Bytes{0x12, 0x03, 1, 2, 3}));
}

TEST(NameEncoding, Utf16LittleEndianWithSurrogatePairs) {
  struct Case {
    const char* utf8;
    Bytes stored;
  };
  // Every name ends in a zero unit, the empty one included. For U+1F600, subtracting 0x10000
  // leaves 0xF600: its top ten bits give 0xD800 + 0x3D, its low ten 0xDC00 + 0x200.
  const Case cases[] = {
      {"a", {0x61, 0x00, 0x00, 0x00}},
      {"\xC3\xA9", {0xE9, 0x00, 0x00, 0x00}},
      {"\xE2\x82\xAC", {0xAC, 0x20, 0x00, 0x00}},
      {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}},
      {"\xF0\x90\x80\x80", {0x00, 0xD8, 0x00, 0xDC, 0x00, 0x00}},
      {"", {0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderBuilder().name(c.utf8).take(), c.stored) << c.utf8;
  // Bytes that are no UTF-8 keep their value as a code point rather than vanishing.
  EXPECT_EQ(utf8ToUtf16("\xFF" "a"), (std::vector<uint16_t>{0xFF, 0x61}));
  // A three-byte sequence cut short yields one unit for each byte present.
  EXPECT_EQ(utf8ToUtf16("\xE2\x82"), (std::vector<uint16_t>{0xE2, 0x82}));
  // Raw units go out as they are, an unpaired surrogate included.
  EXPECT_EQ(HeaderBuilder().nameUnits({0xDC00}).take(), (Bytes{0x00, 0xDC, 0x00, 0x00}));
}

TEST(SignatureHeader, LayoutAndCrcOverBytes12To31) {
  // The two 64-bit values have no byte in common, so swapped fields or a wrong byte order would
  // show.
  const Bytes h = signatureHeader(0x0102030405060708ull, 0x1122334455667788ull, 0xCAFEBABE, 0, 7);
  // Fatal on failure, because the checks below index up to byte 31.
  ASSERT_EQ(h.size(), 32u);
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 6), (Bytes{0x59, 0x6B, 0xBC, 0xAF, 0x27, 0x1C}));
  EXPECT_EQ(h[6], 0);
  EXPECT_EQ(h[7], 7);
  EXPECT_EQ(le32(h, 8), test::referenceCrc32(h.data() + 12, 20));
  EXPECT_EQ(le64(h, 12), 0x0102030405060708ull);
  EXPECT_EQ(le64(h, 20), 0x1122334455667788ull);
  EXPECT_EQ(le32(h, 28), 0xCAFEBABEu);
}

TEST(WriterCrc, CheckValueAndContinuationOverPieces) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
  // The standard CRC-32 check value for these nine digits.
  EXPECT_EQ(writerCrc(bytes, 9), 0xCBF43926u);
  EXPECT_EQ(writerCrc(bytes, 0), 0u);
  // A finished CRC is passed straight back in to continue, with 0 as the start.
  EXPECT_EQ(writerCrcContinue(writerCrcContinue(0, bytes, 4), bytes + 4, 5), 0xCBF43926u);
}

TEST(SignatureHeader, WrapHeaderPlacesHeaderAfterPackedData) {
  const Bytes header{0x01, 0x00};
  const Bytes archive = wrapHeader(header, {0xAA, 0xBB, 0xCC});
  ASSERT_EQ(archive.size(), 32u + 3 + 2);
  // The offset counts from the end of the 32-byte signature header, so it equals the packed size.
  EXPECT_EQ(le64(archive, 12), 3u);
  EXPECT_EQ(le64(archive, 20), 2u);
  EXPECT_EQ(le32(archive, 28), test::referenceCrc32(header.data(), header.size()));
  EXPECT_EQ(Bytes(archive.end() - 2, archive.end()), header);
  // No header at all: size and offset 0.
  const Bytes empty = wrapHeader({}, {0xAA});
  // Stays 0 although one packed byte was given.
  EXPECT_EQ(le64(empty, 12), 0u);
  EXPECT_EQ(le64(empty, 20), 0u);
}

}  // namespace
}  // namespace ykdec::tools
