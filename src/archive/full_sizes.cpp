// full_sizes.cpp: members within their blocks, positions within a file.
#include "archive/full_sizes.h"

namespace ykdec {

ResultCode checkFullSizes(const ArchiveIndex& index) {
  const Catalogue& cat = index.catalogue;
  // Packed streams lie back to back from dataStart.
  uint64_t end = joinWords(index.dataStart, index.dataStartHigh);
  YK_FAIL_IF(end > POSITION_MAX, RES_BAD_ARCHIVE);
  for (uint32_t p = 0; p < cat.packedCount; ++p) {
    const uint64_t size = packedSize64(cat, p);
    YK_FAIL_IF(size > POSITION_MAX - end, RES_BAD_ARCHIVE);
    end += size;
  }
  // Each entry's bytes must end within its block's output; the entries of a
  // block's run follow each other, entries without data adding nothing.
  uint32_t block = NO_BLOCK;
  uint64_t output = 0;
  uint64_t offset = 0;
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    const uint32_t b = index.fileBlock[f];
    if (b == NO_BLOCK) continue;
    if (b != block) {
      block = b;
      output = blockOutputSize64(cat.blocks[b]);
      offset = 0;
    }
    const uint64_t size = fileSize64(cat.files[f]);
    YK_FAIL_IF(size > output - offset, RES_BAD_ARCHIVE);
    offset += size;
  }
  return RES_OK;
}

bool blockFitsInMemory(const ArchiveIndex& index, uint32_t b) {
  const Catalogue& cat = index.catalogue;
  if (blockOutputSize64(cat.blocks[b]) > UINT32_MAX) return false;
  const Block& block = cat.blocks[b];
  // An archive without packed streams has no first-stream table; such a block is
  // refused when it is decoded.
  if (index.blockFirstPack == nullptr) return true;
  for (uint32_t k = 0; k < block.packedInputCount; ++k) {
    const uint32_t p = index.blockFirstPack[b] + k;
    if (p < cat.packedCount && packedSize64(cat, p) > UINT32_MAX) return false;
  }
  return true;
}

}  // namespace ykdec
