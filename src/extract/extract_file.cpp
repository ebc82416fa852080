// extract_file.cpp: block decoding into the caller's cache, member lookup.
#include "extract/extract_file.h"

#include <cstring>

#include "codec/block_decoder.h"
#include "crc/crc32.h"

namespace ykdec {
namespace {

// Layout of the allocation behind blockBuffer:
//   [output: blockBufferSize bytes][padding to 8][run length: u64][offsets: u64 each]
// Offset i belongs to file blockFirstFile[b] + i. The table is kept only when
// the whole allocation fits in 32 bits, which is decided from the output size
// and the file count alone, so that a cache hit can tell without a record of
// its own. Blocks too close to 4 GiB for the table fall back to summing.
inline constexpr uint64_t OFFSET_ENTRY_SIZE = 8;

uint64_t tableStart(uint32_t outSize) { return (static_cast<uint64_t>(outSize) + 7) & ~7ull; }

bool tableFits(uint32_t outSize, uint32_t fileCount) {
  return tableStart(outSize) + OFFSET_ENTRY_SIZE * (static_cast<uint64_t>(fileCount) + 1) <=
         UINT32_MAX;
}

uint64_t loadTableEntry(const uint8_t* blockBuffer, uint32_t outSize, uint64_t entry) {
  uint64_t value = 0;
  std::memcpy(&value, blockBuffer + tableStart(outSize) + OFFSET_ENTRY_SIZE * entry,
              sizeof(value));
  return value;
}

void storeTableEntry(uint8_t* blockBuffer, uint32_t outSize, uint64_t entry, uint64_t value) {
  std::memcpy(blockBuffer + tableStart(outSize) + OFFSET_ENTRY_SIZE * entry, &value,
              sizeof(value));
}

// Number of files from blockFirstFile[b] on that belong to block b: the
// catalogue lists a block's files one after the other.
uint32_t runLength(const ArchiveIndex& archive, uint32_t b) {
  const uint32_t first = archive.blockFirstFile[b];
  uint32_t f = first;
  while (f < archive.catalogue.fileCount && archive.fileBlock[f] == b) ++f;
  return f - first;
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
  if (firstPack >= catalogue.packedCount ||
      block.packedInputCount > catalogue.packedCount - firstPack) {
    return RES_UNSUPPORTED;
  }
  return stream.seek(packedStreamPosition(archive, b, 0));
}

namespace {

// Decodes block b (the stream at its packed stream) and verifies its size
// and CRC.
ResultCode decodeVerified(InStream& stream, const ArchiveIndex& archive, uint32_t b, uint8_t* out,
                          uint32_t outSize, Allocator& tempAlloc) {
  const Catalogue& catalogue = archive.catalogue;
  const Block& block = catalogue.blocks[b];
  uint32_t produced = 0;
  YK_RETURN_IF_ERROR(decodeBlock(catalogue.packedSizes + archive.blockFirstPack[b], block, stream,
                                 out, outSize, produced, tempAlloc));
  if (produced != outSize) return RES_FAIL;
  if (block.crcDefined != 0 && !crcCheckBuffer(block.crc, out, outSize)) return RES_FAIL;
  return RES_OK;
}

// Cache miss: replaces the cache with block b, decoded and verified, and
// builds its offset table. The block becomes the cached one only on success,
// so a caller that went on after a failure would decode it again.
ResultCode loadBlock(InStream& stream, const ArchiveIndex& archive, uint32_t b,
                     uint32_t& cachedBlock, uint8_t*& blockBuffer, uint32_t& blockBufferSize,
                     Allocator& mainAlloc, Allocator& tempAlloc) {
  const Catalogue& catalogue = archive.catalogue;
  cachedBlock = NO_BLOCK;
  freeAndNull(blockBuffer, mainAlloc);
  blockBufferSize = 0;
  YK_RETURN_IF_ERROR(seekToBlock(stream, archive, b));

  const uint32_t outSize = blockOutputSize(catalogue.blocks[b]);
  const bool withTable = tableFits(outSize, catalogue.fileCount);
  const uint32_t run = withTable ? runLength(archive, b) : 0;
  const uint64_t total =
      withTable ? tableStart(outSize) + OFFSET_ENTRY_SIZE * (static_cast<uint64_t>(run) + 1)
                : outSize;
  if (total != 0) {
    blockBuffer = static_cast<uint8_t*>(mainAlloc.alloc(static_cast<uint32_t>(total)));
    if (blockBuffer == nullptr) return RES_NO_MEMORY;
  }
  blockBufferSize = outSize;
  YK_RETURN_IF_ERROR(decodeVerified(stream, archive, b, blockBuffer, outSize, tempAlloc));

  if (withTable) {
    const uint32_t first = archive.blockFirstFile[b];
    uint64_t offset = 0;
    storeTableEntry(blockBuffer, outSize, 0, run);
    for (uint32_t i = 0; i < run; ++i) {
      storeTableEntry(blockBuffer, outSize, 1 + i, offset);
      offset += catalogue.files[first + i].size;
    }
  }
  cachedBlock = b;
  return RES_OK;
}

// Offset of file f in block b: the sum of the sizes of the block's files
// before it, in 64 bits, looked up in the table where there is one.
uint64_t memberStart(const ArchiveIndex& archive, uint32_t b, uint32_t f,
                     const uint8_t* blockBuffer, uint32_t blockBufferSize) {
  const uint32_t first = archive.blockFirstFile[b];
  if (first >= f) return 0;
  if (tableFits(blockBufferSize, archive.catalogue.fileCount)) {
    const uint64_t run = loadTableEntry(blockBuffer, blockBufferSize, 0);
    if (f - first < run) return loadTableEntry(blockBuffer, blockBufferSize, 1 + (f - first));
  }
  return sumSizes(archive.catalogue, first, f);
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

  const FileEntry& file = archive.catalogue.files[fileIndex];
  const uint64_t start = memberStart(archive, b, fileIndex, blockBuffer, blockBufferSize);
  memberOffset = static_cast<uint32_t>(start);
  memberSize = file.size;
  if (start + file.size > blockBufferSize) return RES_FAIL;
  if (file.crcDefined != 0 && !crcCheckBuffer(file.crc, blockBuffer + start, file.size)) {
    return RES_FAIL;
  }
  return RES_OK;
}

}  // namespace ykdec
