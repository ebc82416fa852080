// header_builder.h: byte-level building blocks of Yk headers and signature headers.
//
// HeaderBuilder appends header fields to a growing byte vector: raw bytes, little-endian
// integers, variable-length numbers (minimal, padded by a fixed number of extra bytes, or of
// an explicit width), bit vectors, defined vectors, CRC lists, size-prefixed properties and
// UTF-16LE names. Every call returns the builder so that hand-made headers read like their
// layout. writeArchive uses the same builder, so the two never disagree on an encoding.
//
// wrapHeader and signatureHeader put a header behind a valid signature header, which is what
// most tests of malformed headers need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ykdec::tools {

/// The format's constants as the writer uses them. They are written out here rather than
/// taken from the reader's header, so that a wrong value on one side shows up in the tests
/// instead of being shared by both. They live in their own namespace so that code seeing
/// both these and the reader's constants of the same names stays unambiguous.
namespace format {

/// Property IDs of the header (a variable-length number each): doc/format.md, "Property IDs".
inline constexpr uint64_t ID_END = 0;
inline constexpr uint64_t ID_HEADER = 1;
inline constexpr uint64_t ID_ARCHIVE_PROPS = 2;
inline constexpr uint64_t ID_MAIN_STREAMS = 4;
inline constexpr uint64_t ID_FILES = 5;
inline constexpr uint64_t ID_PACK_INFO = 6;
inline constexpr uint64_t ID_BLOCKS_INFO = 7;
inline constexpr uint64_t ID_MEMBERS_INFO = 8;
inline constexpr uint64_t ID_SIZE = 9;
inline constexpr uint64_t ID_CRC = 10;
inline constexpr uint64_t ID_BLOCK = 11;
inline constexpr uint64_t ID_BLOCK_OUT_SIZES = 12;
inline constexpr uint64_t ID_MEMBER_COUNTS = 13;
inline constexpr uint64_t ID_EMPTY_STREAM = 14;
inline constexpr uint64_t ID_EMPTY_FILE = 15;
inline constexpr uint64_t ID_NAMES = 17;
inline constexpr uint64_t ID_PACKED_HEADER = 23;

/// IDs with no meaning to the reader that the writer emits on request as skippable
/// properties: a filler in section property lists, per-entry times and attributes, and an
/// ID above 32 bits whose low word equals ID_EMPTY_STREAM.
inline constexpr uint64_t ID_WRITER_FILLER = 30;
inline constexpr uint64_t ID_WRITER_TIMES = 20;
inline constexpr uint64_t ID_WRITER_ATTRIBUTES = 21;
inline constexpr uint64_t ID_WRITER_WIDE = (uint64_t{1} << 32) | ID_EMPTY_STREAM;

/// File-metadata properties (doc/metadata-extension.md): modification time, permission
/// bits, symbolic-link flag, owner, hard link. A base reader skips them by their size.
inline constexpr uint64_t ID_YK_MTIME = 0x594B01;
inline constexpr uint64_t ID_YK_MODE = 0x594B02;
inline constexpr uint64_t ID_YK_LINK = 0x594B03;
inline constexpr uint64_t ID_YK_OWNER = 0x594B04;
inline constexpr uint64_t ID_YK_HARDLINK = 0x594B05;
/// Per block, the largest distance its RCM stream copies from.
inline constexpr uint64_t ID_YK_MAX_DISTANCE = 0x594B06;

inline constexpr size_t SIGNATURE_HEADER_SIZE = 32;
// The signature header: doc/format.md, "Signature header".
inline constexpr uint8_t SIGNATURE_BYTES[6] = {0x59, 0x6B, 0xBC, 0xAF, 0x27, 0x1C};

/// Method ids as stored in coder records: doc/format.md, "Coder records".
inline constexpr uint8_t COPY_METHOD_BYTES[1] = {0x00};
inline constexpr uint8_t RCM_METHOD_BYTES[3] = {0x03, 0x01, 0x01};

}  // namespace format

/// Number of bytes that follow the first byte in the minimal encoding of `value` (0..8).
[[nodiscard]] uint32_t numberFollowingBytes(uint64_t value);

/// The variable-length number `value` with `followingBytes` bytes after the first byte.
/// `followingBytes` is raised to the minimum the value needs and capped at 8.
[[nodiscard]] std::vector<uint8_t> encodeNumberWidth(uint64_t value, uint32_t followingBytes);

/// The minimal encoding of `value`, widened by `extraBytes` (capped at 9 bytes in all).
[[nodiscard]] std::vector<uint8_t> encodeNumber(uint64_t value, uint32_t extraBytes = 0);

/// UTF-8 to UTF-16 units; code points above 0xFFFF become surrogate pairs. Invalid UTF-8
/// bytes are taken as the code point of their byte value.
[[nodiscard]] std::vector<uint16_t> utf8ToUtf16(const std::string& text);

class HeaderBuilder {
 public:
  /// `numberPadding` extra bytes go into every number written with number().
  explicit HeaderBuilder(uint32_t numberPadding = 0) : numberPadding_(numberPadding) {}

  HeaderBuilder& byte(uint8_t value);
  HeaderBuilder& bytes(std::initializer_list<uint8_t> values);
  HeaderBuilder& bytes(const std::vector<uint8_t>& values);
  HeaderBuilder& bytes(const uint8_t* values, size_t count);
  HeaderBuilder& u32(uint32_t value);  // little-endian
  HeaderBuilder& u64(uint64_t value);  // little-endian
  /// A variable-length number (IDs, sizes, counts), widened by the builder's padding.
  HeaderBuilder& number(uint64_t value);
  /// A variable-length number with exactly `followingBytes` bytes after the first byte
  /// (raised to the minimum the value needs).
  HeaderBuilder& numberWidth(uint64_t value, uint32_t followingBytes);
  /// Same as number(); reads better where the value is a property ID.
  HeaderBuilder& id(uint64_t value) { return number(value); }
  /// Flags packed eight to a byte, most significant bit first.
  HeaderBuilder& bitVector(const std::vector<bool>& flags);
  /// allDefined byte 1 when every flag is set, else 0 and the bit vector.
  HeaderBuilder& definedVector(const std::vector<bool>& defined);
  /// A defined vector, then the CRC of each defined item (`crcs` has one slot per item).
  HeaderBuilder& crcList(const std::vector<bool>& defined, const std::vector<uint32_t>& crcs);
  /// A CRC list in which every item is defined.
  HeaderBuilder& crcList(const std::vector<uint32_t>& crcs);
  /// ID, size of `contents` and the contents.
  HeaderBuilder& property(uint64_t propertyId, const std::vector<uint8_t>& contents);
  /// UTF-16LE units followed by a zero unit.
  HeaderBuilder& nameUnits(const std::vector<uint16_t>& units);
  /// `name` converted to UTF-16LE, followed by a zero unit.
  HeaderBuilder& name(const std::string& utf8Name) { return nameUnits(utf8ToUtf16(utf8Name)); }

  [[nodiscard]] const std::vector<uint8_t>& data() const { return bytes_; }
  [[nodiscard]] size_t size() const { return bytes_.size(); }
  [[nodiscard]] uint32_t numberPadding() const { return numberPadding_; }
  /// Moves the bytes out, leaving the builder empty.
  [[nodiscard]] std::vector<uint8_t> take();

 private:
  std::vector<uint8_t> bytes_;
  uint32_t numberPadding_;
};

/// The 32-byte signature header with both CRCs computed: the signature-header CRC over bytes
/// 12..31 and `catalogueCrc` as given.
[[nodiscard]] std::vector<uint8_t> signatureHeader(uint64_t catalogueOffset,
                                                   uint64_t catalogueSize, uint32_t catalogueCrc,
                                                   uint8_t versionMajor = 0,
                                                   uint8_t versionMinor = 0);

/// A whole archive: signature header, `packedData` (from data offset 0 on), then the header
/// bytes with their CRC. An empty `headerBytes` gives catalogueSize 0.
[[nodiscard]] std::vector<uint8_t> wrapHeader(const std::vector<uint8_t>& headerBytes,
                                              const std::vector<uint8_t>& packedData = {});

/// CRC-32 of a byte range (builds the CRC table on first use).
[[nodiscard]] uint32_t writerCrc(const uint8_t* data, size_t size);
[[nodiscard]] uint32_t writerCrc(const std::vector<uint8_t>& data);
/// The CRC-32 of the bytes behind `crc` followed by this range; writerCrc(a + b) equals
/// writerCrcContinue(writerCrc(a), b).
[[nodiscard]] uint32_t writerCrcContinue(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace ykdec::tools
