// archive_open.h: turns an archive stream into a filled ArchiveIndex.
//
// Opening reads and checks the 32-byte signature header, reads the header
// (the catalogue) whole into one buffer from tempAlloc, checks its CRC and
// parses it. A packed header is a streams info describing one block whose
// output is the real header; it is decoded into a second buffer that then
// takes the first one's place, and is examined again. Such chains end after
// PACKED_HEADER_DEPTH_LIMIT levels. Everything the finished index holds comes
// from mainAlloc; no scratch memory of opening survives the call, and a failed
// open leaves the index empty.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "archive/header_reader.h"
#include "archive/property_sink.h"
#include "io/allocator.h"
#include "io/in_stream.h"
#include "io/result_code.h"

namespace ykdec {

/// Size of the signature header at the start of every archive.
inline constexpr uint32_t SIGNATURE_HEADER_SIZE = 32;
/// The first six bytes of every archive: "Yk" and four fixed bytes.
inline constexpr uint8_t SIGNATURE[6] = {0x59, 0x6B, 0xBC, 0xAF, 0x27, 0x1C};
/// Packed headers nested deeper than this are refused with RES_BAD_ARCHIVE,
/// so that a header that decodes to itself cannot keep opening busy forever.
/// A writer produces one level; four leave room without inviting abuse.
inline constexpr uint32_t PACKED_HEADER_DEPTH_LIMIT = 4;

/// Reads exactly `count` bytes into `dest`. RES_FAIL when the stream yields
/// 0 bytes before the count is reached or more than it was asked for; a
/// failing read's code is returned unchanged. A count of 0 reads nothing.
[[nodiscard]] ResultCode streamReadExact(InStream& stream, uint8_t* dest, uint32_t count);
/// Four bytes, least significant first.
[[nodiscard]] ResultCode streamReadUInt32(InStream& stream, uint32_t& value);
/// Eight bytes, least significant first.
[[nodiscard]] ResultCode streamReadUInt64(InStream& stream, uint64_t& value);

/// Decodes the one block that a packed header's streams info (the cursor
/// stands just after ID_PACKED_HEADER) describes into `decoded`, allocated
/// from tempAlloc. The block must be the only one and must find the packed
/// stream it reads listed; its output size and CRC are verified. `decoded`
/// belongs to the caller on every outcome. With SizeView::FULL_64 the
/// position is 64-bit and a block of 4 GiB or more is RES_UNSUPPORTED.
[[nodiscard]] ResultCode decodePackedHeader(InStream& stream, HeaderCursor& cursor,
                                            ByteBuffer& decoded, uint32_t headerEnd,
                                            Allocator& tempAlloc,
                                            SizeView view = SizeView::LOW_32);

/// The steps of openArchive without the release on failure.
[[nodiscard]] ResultCode loadArchiveIndex(InStream& stream, ArchiveIndex& index,
                                          Allocator& mainAlloc, Allocator& tempAlloc,
                                          SkippedPropertySink* sink = nullptr,
                                          SizeView view = SizeView::LOW_32);

/// Fills `index` (reset by the caller) from the stream, positioned at the
/// archive's start. On failure the index is released and reset. `sink`,
/// when given, sees the files-section properties the reader skips (see
/// property_sink.h); it changes no result.
///
/// `view` says how the 64-bit sizes and positions are read, and is kept in
/// the index. LOW_32, YkDec's reading: the header is sought at the low word
/// of its offset plus 32 (wrapping) and read with the low word of its size.
/// FULL_64: positions are 64-bit (seek64), a header of 4 GiB or more is
/// RES_UNSUPPORTED, and an archive whose members reach past their blocks or
/// whose positions pass 2^63 - 1 is RES_BAD_ARCHIVE (checkFullSizes).
[[nodiscard]] ResultCode openArchive(InStream& stream, ArchiveIndex& index,
                                     Allocator& mainAlloc, Allocator& tempAlloc,
                                     SkippedPropertySink* sink = nullptr,
                                     SizeView view = SizeView::LOW_32);

}  // namespace ykdec
