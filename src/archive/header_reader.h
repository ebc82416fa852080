// header_reader.h: the field primitives every header reader uses.
//
// A HeaderCursor walks forward over an in-memory copy of the header and never
// looks back. Every primitive returns a ResultCode: running out of bytes is
// RES_BAD_ARCHIVE, a count or index of 2^26 or more is RES_UNSUPPORTED, a
// failed allocation is RES_NO_MEMORY. No primitive reads a byte when
// `remaining` is 0, so no read ever passes the end of the buffer. On failure
// an out-parameter may hold a partial value and the cursor may have advanced.
#pragma once

#include <cstdint>

#include "io/allocator.h"
#include "io/result_code.h"

namespace ykdec {

/// The unread part of a header buffer that someone else owns.
struct HeaderCursor {
  const uint8_t* next;
  uint32_t remaining;
};

// Property IDs, compared as full 64-bit values: doc/format.md, "Property IDs".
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

/// Every count and index in the header is below this bound, so a count times
/// an element size of up to 64 bytes stays below 2^32.
inline constexpr uint32_t SMALL_NUMBER_LIMIT = 1u << 26;

/// Copies `count` bytes to `dest`, byte by byte until the header ends.
[[nodiscard]] ResultCode cursorReadBytes(HeaderCursor& c, uint8_t* dest, uint32_t count);
/// Four bytes, least significant first.
[[nodiscard]] ResultCode cursorReadUInt32(HeaderCursor& c, uint32_t& value);
/// One variable-length number of 1 to 9 bytes; longer encodings than needed
/// are accepted.
[[nodiscard]] ResultCode cursorReadNumber(HeaderCursor& c, uint64_t& value);
/// A variable-length number below SMALL_NUMBER_LIMIT; RES_UNSUPPORTED above.
[[nodiscard]] ResultCode cursorReadSmallNumber(HeaderCursor& c, uint32_t& value);
/// Advances by `size` bytes; consumes nothing when they are not all there.
[[nodiscard]] ResultCode cursorSkip(HeaderCursor& c, uint64_t size);
/// A size, then that many bytes skipped.
[[nodiscard]] ResultCode cursorSkipProperty(HeaderCursor& c);
/// Consumes size-prefixed properties through the closing ID_END.
[[nodiscard]] ResultCode cursorSkipArchiveProps(HeaderCursor& c);
/// Consumes IDs and their properties until `wanted` has been read;
/// RES_BAD_ARCHIVE when ID_END comes first.
[[nodiscard]] ResultCode cursorSkipUntilId(HeaderCursor& c, uint64_t wanted);
/// `count` flags packed eight to a byte, most significant bit first, into a
/// new array of `count` bytes of 0/1 (null when `count` is 0).
[[nodiscard]] ResultCode cursorReadBitVector(HeaderCursor& c, uint32_t count, uint8_t*& out,
                                             Allocator& allocator);
/// An allDefined byte; when it is 0 a bit vector follows, else every flag is 1.
[[nodiscard]] ResultCode cursorReadDefinedVector(HeaderCursor& c, uint32_t count, uint8_t*& out,
                                                 Allocator& allocator);
/// A defined vector, then a little-endian CRC-32 for each defined item. Every
/// slot of `crcs` is written: undefined items get 0.
[[nodiscard]] ResultCode cursorReadCrcList(HeaderCursor& c, uint32_t count, uint8_t*& defined,
                                           uint32_t*& crcs, Allocator& allocator);
/// One byte that must be 0 (the list's data follows in place).
[[nodiscard]] ResultCode cursorReadExternalByte(HeaderCursor& c);

}  // namespace ykdec
