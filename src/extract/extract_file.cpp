// extract_file.cpp: block decoding into the caller's cache, member lookup.
#include "extract/extract_file.h"

#include <cstring>

#include "archive/full_sizes.h"
#include "codec/block_decoder.h"
#include "crc/crc32.h"

namespace ykdec {
namespace {

// Layout of the allocation behind blockBuffer:
//   [output: blockBufferSize bytes][padding to 8][run length: u64]
//   [offsets: u64 each][CRCs: u32 each]
// Offset and CRC i belong to file blockFirstFile[b] + i. The CRC of a member
// is computed when the block is decoded, in the pass that also yields the
// block's CRC, for members that lie inside the output and whose file or
// block has a CRC to check; the others keep no useful value. The table is
// kept only when the whole allocation fits in 32 bits, which is decided from
// the output size and the file count alone, so that a cache hit can tell
// without a record of its own. Blocks too close to 4 GiB for the table fall
// back to summing sizes and checksumming the block and each file apart.
inline constexpr uint64_t OFFSET_ENTRY_SIZE = 8;
inline constexpr uint64_t CRC_ENTRY_SIZE = 4;

uint64_t tableStart(uint32_t outSize) { return (static_cast<uint64_t>(outSize) + 7) & ~7ull; }

uint64_t tableEnd(uint32_t outSize, uint32_t run) {
  return tableStart(outSize) + OFFSET_ENTRY_SIZE * (static_cast<uint64_t>(run) + 1) +
         CRC_ENTRY_SIZE * run;
}

bool tableFits(uint32_t outSize, uint32_t fileCount) {
  return tableEnd(outSize, fileCount) <= UINT32_MAX;
}

// The table behind a block's output; `run` is read from it or stored into it.
struct MemberTable {
  uint8_t* base;
  uint64_t run;

  uint64_t offset(uint64_t i) const { return load<uint64_t>(OFFSET_ENTRY_SIZE * (1 + i)); }
  uint32_t crc(uint64_t i) const { return load<uint32_t>(crcAt(i)); }
  void setOffset(uint64_t i, uint64_t value) { store(OFFSET_ENTRY_SIZE * (1 + i), value); }
  void setCrc(uint64_t i, uint32_t value) { store(crcAt(i), value); }

 private:
  uint64_t crcAt(uint64_t i) const { return OFFSET_ENTRY_SIZE * (1 + run) + CRC_ENTRY_SIZE * i; }
  template <typename T>
  T load(uint64_t at) const {
    T value;
    std::memcpy(&value, base + at, sizeof(value));
    return value;
  }
  template <typename T>
  void store(uint64_t at, T value) {
    std::memcpy(base + at, &value, sizeof(value));
  }
};

MemberTable existingTable(uint8_t* blockBuffer, uint32_t outSize) {
  uint8_t* base = blockBuffer + tableStart(outSize);
  uint64_t run = 0;
  std::memcpy(&run, base, sizeof(run));
  return {base, run};
}

MemberTable newTable(uint8_t* blockBuffer, uint32_t outSize, uint32_t run) {
  uint8_t* base = blockBuffer + tableStart(outSize);
  const uint64_t run64 = run;
  std::memcpy(base, &run64, sizeof(run64));
  return {base, run64};
}

// Number of files from blockFirstFile[b] on that belong to block b: the
// catalogue lists a block's files one after the other.
uint32_t runLength(const ArchiveIndex& archive, uint32_t b) {
  return blockFileEnd(archive, b) - archive.blockFirstFile[b];
}

// Sum of the sizes of the files from `first` up to, not including, `end`.
uint64_t sumSizes(const Catalogue& catalogue, uint32_t first, uint32_t end) {
  uint64_t sum = 0;
  for (uint32_t f = first; f < end; ++f) sum += catalogue.files[f].size;
  return sum;
}

}  // namespace

// A block whose packed streams would lie beyond the catalogue's list (one
// that reads none and stands after the last, or any block of an archive
// without packed streams) has no position and nothing to decode: it gets the
// block decoder's answer for a block without a packed stream, and
// packOffsets is never read past its end.
ResultCode seekToBlock(InStream& stream, const ArchiveIndex& archive, uint32_t b) {
  const Catalogue& catalogue = archive.catalogue;
  const Block& block = catalogue.blocks[b];
  const uint32_t firstPack = archive.blockFirstPack[b];
  YK_FAIL_IF(firstPack >= catalogue.packedCount ||
                 block.packedInputCount > catalogue.packedCount - firstPack,
             RES_UNSUPPORTED);
  // YkDec's reading forms the position in 32 bits; the whole one is 64-bit.
  if (archive.view == SizeView::FULL_64)
    return stream.seek64(packedStreamPosition64(archive, b, 0));
  return stream.seek(packedStreamPosition(archive, b, 0));
}

namespace {

// Decodes block b (the stream at its packed stream) and verifies its size.
ResultCode decodeSized(InStream& stream, const ArchiveIndex& archive, uint32_t b, uint8_t* out,
                       uint32_t outSize, Allocator& tempAlloc) {
  const Catalogue& catalogue = archive.catalogue;
  uint32_t produced = 0;
  YK_RETURN_IF_ERROR(decodeBlock(catalogue.packedSizes + archive.blockFirstPack[b],
                                 catalogue.blocks[b], stream, out, outSize, produced, tempAlloc));
  YK_FAIL_IF(produced != outSize, RES_FAIL);
  return RES_OK;
}

// Decodes block b and verifies its size and, in a pass of its own, its CRC.
ResultCode decodeVerified(InStream& stream, const ArchiveIndex& archive, uint32_t b, uint8_t* out,
                          uint32_t outSize, Allocator& tempAlloc) {
  YK_RETURN_IF_ERROR(decodeSized(stream, archive, b, out, outSize, tempAlloc));
  const Block& block = archive.catalogue.blocks[b];
  YK_FAIL_IF(block.crcDefined != 0 && !crcCheckBuffer(block.crc, out, outSize), RES_FAIL);
  return RES_OK;
}

uint32_t crcOf(const uint8_t* data, uint64_t size) {
  uint32_t value;
  crcStart(value);
  crcAddBytes(value, data, static_cast<uint32_t>(size));
  return crcValue(value);
}

// Fills block b's table with the offsets of its run's members and, in one
// pass over the output, their CRCs; the block's CRC follows from theirs and
// the one of the bytes after the last member that lies inside the output.
// Members lie back to back, so those that lie inside are a prefix of the run.
ResultCode fillTableAndVerify(const ArchiveIndex& archive, uint32_t b, const uint8_t* out,
                              uint32_t outSize, MemberTable table) {
  const Catalogue& catalogue = archive.catalogue;
  const Block& block = catalogue.blocks[b];
  const FileEntry* files = catalogue.files + archive.blockFirstFile[b];
  const bool blockChecked = block.crcDefined != 0;
  uint32_t blockCrc = 0;  // of the output up to `covered`
  uint64_t covered = 0;    // the end of the last member inside the output
  uint64_t offset = 0;
  for (uint64_t i = 0; i < table.run; ++i) {
    table.setOffset(i, offset);
    const uint64_t end = offset + files[i].size;
    if (end <= outSize && (blockChecked || files[i].crcDefined != 0)) {
      const uint32_t memberCrc = crcOf(out + offset, files[i].size);
      table.setCrc(i, memberCrc);
      if (blockChecked) blockCrc = crcCombine(blockCrc, memberCrc, files[i].size);
    }
    if (end <= outSize) covered = end;
    offset = end;
  }
  if (blockChecked) {
    const uint64_t tail = outSize - covered;
    YK_FAIL_IF(crcCombine(blockCrc, crcOf(out + covered, tail), tail) != block.crc, RES_FAIL);
  }
  return RES_OK;
}

// Cache miss: replaces the cache with block b, decoded and verified, and
// builds its member table. The block becomes the cached one only on success,
// so a caller that went on after a failure would decode it again.
ResultCode loadBlock(InStream& stream, const ArchiveIndex& archive, uint32_t b,
                     uint32_t& cachedBlock, uint8_t*& blockBuffer, uint32_t& blockBufferSize,
                     Allocator& mainAlloc, Allocator& tempAlloc) {
  const Catalogue& catalogue = archive.catalogue;
  cachedBlock = NO_BLOCK;
  freeAndNull(blockBuffer, mainAlloc);
  blockBufferSize = 0;
  // Read whole, the sizes must be the low words themselves.
  YK_FAIL_IF(archive.view == SizeView::FULL_64 && !blockFitsInMemory(archive, b),
             RES_UNSUPPORTED);
  YK_RETURN_IF_ERROR(seekToBlock(stream, archive, b));

  const uint32_t outSize = blockOutputSize(catalogue.blocks[b]);
  const bool withTable = tableFits(outSize, catalogue.fileCount);
  const uint32_t run = withTable ? runLength(archive, b) : 0;
  const uint64_t total = withTable ? tableEnd(outSize, run) : outSize;
  if (total != 0) {
    blockBuffer = static_cast<uint8_t*>(mainAlloc.alloc(static_cast<uint32_t>(total)));
    YK_FAIL_IF(blockBuffer == nullptr, RES_NO_MEMORY);
  }
  blockBufferSize = outSize;
  if (withTable) {
    YK_RETURN_IF_ERROR(decodeSized(stream, archive, b, blockBuffer, outSize, tempAlloc));
    YK_RETURN_IF_ERROR(fillTableAndVerify(archive, b, blockBuffer, outSize,
                                          newTable(blockBuffer, outSize, run)));
  } else {
    YK_RETURN_IF_ERROR(decodeVerified(stream, archive, b, blockBuffer, outSize, tempAlloc));
  }
  cachedBlock = b;
  return RES_OK;
}

// Where file f of the cached block b lies and whether its bytes match its
// CRC: from the table when the file is one of its entries, otherwise by
// summing the sizes before it and checksumming its bytes.
ResultCode serveMember(const ArchiveIndex& archive, uint32_t b, uint32_t f, uint8_t* blockBuffer,
                       uint32_t blockBufferSize, uint64_t& start) {
  const FileEntry& file = archive.catalogue.files[f];
  const uint32_t first = archive.blockFirstFile[b];
  if (tableFits(blockBufferSize, archive.catalogue.fileCount) && f >= first) {
    const MemberTable table = existingTable(blockBuffer, blockBufferSize);
    if (f - first < table.run) {
      start = table.offset(f - first);
      YK_FAIL_IF(start + file.size > blockBufferSize, RES_FAIL);
      YK_FAIL_IF(file.crcDefined != 0 && table.crc(f - first) != file.crc, RES_FAIL);
      return RES_OK;
    }
  }
  start = first >= f ? 0 : sumSizes(archive.catalogue, first, f);
  YK_FAIL_IF(start + file.size > blockBufferSize, RES_FAIL);
  YK_FAIL_IF(file.crcDefined != 0 && !crcCheckBuffer(file.crc, blockBuffer + start, file.size),
             RES_FAIL);
  return RES_OK;
}

}  // namespace

ResultCode extractFile(InStream& stream, const ArchiveIndex& archive, uint32_t fileIndex,
                       uint32_t& cachedBlock, uint8_t*& blockBuffer, uint32_t& blockBufferSize,
                       uint32_t& memberOffset, uint32_t& memberSize, Allocator& mainAlloc,
                       Allocator& tempAlloc) {
  memberOffset = 0;
  memberSize = 0;
  const uint32_t b = archive.fileBlock[fileIndex];
  if (b == NO_BLOCK) {
    // An empty file outside every block's run: the cached block is not
    // needed again by a caller going through the entries in order.
    freeAndNull(blockBuffer, mainAlloc);
    cachedBlock = NO_BLOCK;
    blockBufferSize = 0;
    return RES_OK;
  }

  if (blockBuffer == nullptr || cachedBlock != b) {
    YK_RETURN_IF_ERROR(loadBlock(stream, archive, b, cachedBlock, blockBuffer, blockBufferSize,
                                 mainAlloc, tempAlloc));
  } else if (blockBufferSize == 0) {
    // A block with empty output holds no bytes to keep: it is decoded afresh
    // (and its CRC checked) at every call; only its offset table stays.
    YK_RETURN_IF_ERROR(seekToBlock(stream, archive, b));
    YK_RETURN_IF_ERROR(decodeVerified(stream, archive, b, nullptr, 0, tempAlloc));
  }

  uint64_t start = 0;
  const ResultCode rc = serveMember(archive, b, fileIndex, blockBuffer, blockBufferSize, start);
  memberOffset = static_cast<uint32_t>(start);
  memberSize = archive.catalogue.files[fileIndex].size;
  return rc;
}

}  // namespace ykdec
