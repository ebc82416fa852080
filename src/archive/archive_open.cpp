// archive_open.cpp: signature header, header loading and packed headers.
#include "archive/archive_open.h"

#include <cstring>

#include "archive/files_info_reader.h"
#include "archive/full_sizes.h"
#include "archive/streams_info_reader.h"
#include "codec/block_decoder.h"
#include "crc/crc32.h"

namespace ykdec {

ResultCode streamReadExact(InStream& stream, uint8_t* dest, uint32_t count) {
  while (count != 0) {
    const uint8_t* piece = nullptr;
    uint32_t got = 0;
    YK_RETURN_IF_ERROR(stream.read(&piece, count, &got));
    YK_FAIL_IF(got == 0 || got > count, RES_FAIL);
    std::memcpy(dest, piece, got);
    dest += got;
    count -= got;
  }
  return RES_OK;
}

namespace {

// Reads sizeof(T) bytes one at a time, least significant first.
template <typename T>
ResultCode streamReadLittleEndian(InStream& stream, T& value) {
  value = 0;
  for (uint32_t i = 0; i < sizeof(T); ++i) {
    uint8_t b = 0;
    YK_RETURN_IF_ERROR(streamReadExact(stream, &b, 1));
    value |= static_cast<T>(b) << (8 * i);
  }
  return RES_OK;
}

}  // namespace

ResultCode streamReadUInt32(InStream& stream, uint32_t& value) {
  return streamReadLittleEndian(stream, value);
}

ResultCode streamReadUInt64(InStream& stream, uint64_t& value) {
  return streamReadLittleEndian(stream, value);
}

namespace {

// The body of decodePackedHeader; the caller releases the temporary
// catalogue and member vectors on every outcome.
ResultCode decodePackedBlock(InStream& stream, HeaderCursor& cursor, ByteBuffer& decoded,
                             uint32_t headerEnd, Catalogue& catalogue, MemberList& members,
                             Allocator& tempAlloc, SizeView view) {
  uint64_t dataOffset = 0;
  YK_RETURN_IF_ERROR(parseStreamsInfo(cursor, dataOffset, catalogue, members, tempAlloc, tempAlloc));
  YK_FAIL_IF(catalogue.blockCount != 1, RES_BAD_ARCHIVE);
  const Block& block = catalogue.blocks[0];
  // The block's packed streams are the first ones listed; a block that reads
  // more than are listed (none at all, say) has nothing to decode from, and
  // packedSizes must not be read beyond its end.
  YK_FAIL_IF(block.packedInputCount > catalogue.packedCount, RES_BAD_ARCHIVE);
  const uint32_t size = blockOutputSize(block);
  if (view == SizeView::FULL_64) {
    // A header block is decoded whole into memory, so it must fit 32 bits.
    YK_FAIL_IF(blockOutputSize64(block) != size, RES_UNSUPPORTED);
    YK_FAIL_IF(catalogue.packedCount != 0 && packedSize64(catalogue, 0) > UINT32_MAX,
               RES_UNSUPPORTED);
    YK_FAIL_IF(dataOffset > POSITION_MAX - headerEnd, RES_BAD_ARCHIVE);
    YK_RETURN_IF_ERROR(stream.seek64(headerEnd + dataOffset));
  } else {
    YK_RETURN_IF_ERROR(stream.seek(headerEnd + static_cast<uint32_t>(dataOffset)));
  }
  YK_FAIL_IF(!bufferAllocate(decoded, size, tempAlloc), RES_NO_MEMORY);
  uint32_t produced = 0;
  YK_RETURN_IF_ERROR(
      decodeBlock(catalogue.packedSizes, block, stream, decoded.data, size, produced, tempAlloc));
  YK_FAIL_IF(produced != size, RES_FAIL);
  YK_FAIL_IF(block.crcDefined != 0 && !crcCheckBuffer(block.crc, decoded.data, size), RES_FAIL);
  return RES_OK;
}

}  // namespace

ResultCode decodePackedHeader(InStream& stream, HeaderCursor& cursor, ByteBuffer& decoded,
                              uint32_t headerEnd, Allocator& tempAlloc, SizeView view) {
  Catalogue catalogue;
  catalogueReset(catalogue);
  MemberList members;
  memberListReset(members);
  const ResultCode rc =
      decodePackedBlock(stream, cursor, decoded, headerEnd, catalogue, members, tempAlloc, view);
  catalogueRelease(catalogue, tempAlloc);
  memberListRelease(members, tempAlloc);
  return rc;
}

namespace {

// Examines the header in `header` (the first ID not yet read) and, level by
// level, the headers that packed ones decode to. `header` always holds the
// current level's bytes and is left for the caller to release.
ResultCode parseHeaderChain(InStream& stream, ArchiveIndex& index, ByteBuffer& header,
                            Allocator& mainAlloc, Allocator& tempAlloc,
                            SkippedPropertySink* sink) {
  HeaderCursor cursor{header.data, header.size};
  uint64_t id = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(cursor, id));
  for (uint32_t depth = 0;; ++depth) {
    if (id == ID_HEADER) {
      YK_RETURN_IF_ERROR(parseHeader(cursor, index, mainAlloc, tempAlloc, sink));
      return index.view == SizeView::FULL_64 ? checkFullSizes(index) : RES_OK;
    }
    YK_FAIL_IF(id != ID_PACKED_HEADER || depth == PACKED_HEADER_DEPTH_LIMIT, RES_BAD_ARCHIVE);
    ByteBuffer decoded;
    bufferReset(decoded);
    const ResultCode rc =
        decodePackedHeader(stream, cursor, decoded, index.headerEnd, tempAlloc, index.view);
    if (rc != RES_OK) {
      bufferRelease(decoded, tempAlloc);
      return rc;
    }
    bufferRelease(header, tempAlloc);
    header = decoded;
    cursor = HeaderCursor{header.data, header.size};
    YK_RETURN_IF_ERROR(cursorReadNumber(cursor, id));
  }
}

// Reads the header into `header`, checks its CRC and parses it; the caller
// releases `header` on every outcome.
ResultCode parseCheckedHeader(InStream& stream, ArchiveIndex& index, ByteBuffer& header,
                              uint32_t headerCrc, Allocator& mainAlloc, Allocator& tempAlloc,
                              SkippedPropertySink* sink) {
  YK_RETURN_IF_ERROR(streamReadExact(stream, header.data, header.size));
  YK_FAIL_IF(!crcCheckBuffer(headerCrc, header.data, header.size), RES_BAD_ARCHIVE);
  return parseHeaderChain(stream, index, header, mainAlloc, tempAlloc, sink);
}

}  // namespace

ResultCode loadArchiveIndex(InStream& stream, ArchiveIndex& index, Allocator& mainAlloc,
                            Allocator& tempAlloc, SkippedPropertySink* sink, SizeView view) {
  uint8_t signature[sizeof(SIGNATURE)];
  YK_RETURN_IF_ERROR(streamReadExact(stream, signature, sizeof(signature)));
  YK_FAIL_IF(std::memcmp(signature, SIGNATURE, sizeof(SIGNATURE)) != 0, RES_BAD_ARCHIVE);
  uint8_t version[2];
  YK_RETURN_IF_ERROR(streamReadExact(stream, &version[0], 1));
  YK_FAIL_IF(version[0] != 0, RES_BAD_ARCHIVE);
  YK_RETURN_IF_ERROR(streamReadExact(stream, &version[1], 1));  // minor: any value

  uint32_t signatureHeaderCrc = 0;
  YK_RETURN_IF_ERROR(streamReadUInt32(stream, signatureHeaderCrc));
  uint32_t crc = 0;
  crcStart(crc);
  uint64_t catalogueOffset = 0;
  YK_RETURN_IF_ERROR(streamReadUInt64(stream, catalogueOffset));
  crcAddU64(crc, catalogueOffset);
  uint64_t catalogueSize = 0;
  YK_RETURN_IF_ERROR(streamReadUInt64(stream, catalogueSize));
  crcAddU64(crc, catalogueSize);
  uint32_t catalogueCrc = 0;
  YK_RETURN_IF_ERROR(streamReadUInt32(stream, catalogueCrc));
  crcAddU32(crc, catalogueCrc);

  index.headerEnd = SIGNATURE_HEADER_SIZE;
  index.view = view;
  YK_FAIL_IF(crcValue(crc) != signatureHeaderCrc, RES_BAD_ARCHIVE);
  if (catalogueSize == 0) return RES_OK;  // an archive without header: no entries

  if (view == SizeView::FULL_64) {
    // The header is read whole into one buffer.
    YK_FAIL_IF(catalogueOffset > POSITION_MAX - SIGNATURE_HEADER_SIZE, RES_BAD_ARCHIVE);
    YK_FAIL_IF(catalogueSize > UINT32_MAX, RES_UNSUPPORTED);
    YK_RETURN_IF_ERROR(stream.seek64(catalogueOffset + SIGNATURE_HEADER_SIZE));
  } else {
    // Positions and sizes are 32-bit here: the low words, the sum wrapping.
    YK_RETURN_IF_ERROR(
        stream.seek(static_cast<uint32_t>(catalogueOffset) + SIGNATURE_HEADER_SIZE));
  }
  ByteBuffer header;
  bufferReset(header);
  YK_FAIL_IF(!bufferAllocate(header, static_cast<uint32_t>(catalogueSize), tempAlloc),
             RES_NO_MEMORY);
  const ResultCode rc =
      parseCheckedHeader(stream, index, header, catalogueCrc, mainAlloc, tempAlloc, sink);
  bufferRelease(header, tempAlloc);
  return rc;
}

ResultCode openArchive(InStream& stream, ArchiveIndex& index, Allocator& mainAlloc,
                       Allocator& tempAlloc, SkippedPropertySink* sink, SizeView view) {
  const ResultCode rc = loadArchiveIndex(stream, index, mainAlloc, tempAlloc, sink, view);
  if (rc != RES_OK) archiveIndexRelease(index, mainAlloc);
  return rc;
}

}  // namespace ykdec
