// catalogue.cpp: resets, releases, block queries and the derived maps.
#include "archive/catalogue.h"

namespace ykdec {

void bufferReset(ByteBuffer& buffer) {
  buffer.size = 0;
  buffer.data = nullptr;
}

// A failed allocation leaves size at the requested value with data null, so callers must go by the
// result and not by size; bufferRelease sets both back to empty.
bool bufferAllocate(ByteBuffer& buffer, uint32_t size, Allocator& allocator) {
  buffer.size = size;
  buffer.data = nullptr;
  if (size == 0) return true;
  buffer.data = static_cast<uint8_t*>(allocator.alloc(size));
  return buffer.data != nullptr;
}

void bufferRelease(ByteBuffer& buffer, Allocator& allocator) {
  allocator.free(buffer.data);
  bufferReset(buffer);
}

bool methodIdEquals(const MethodId& a, const MethodId& b) {
  if (a.length != b.length) return false;
  // length is a byte and can say up to 255 while the array holds 15, so the second bound keeps the
  // loop inside bytes.
  for (uint32_t i = 0; i < a.length && i < sizeof a.bytes; ++i) {
    if (a.bytes[i] != b.bytes[i]) return false;
  }
  return true;
}

// Touches props alone: the stream counts and the method keep their old values until the caller
// fills them in.
void coderReset(CoderRecord& coder) { bufferReset(coder.props); }

void blockReset(Block& block) {
  block.coderCount = 0;
  block.coders = nullptr;
  block.linkCount = 0;
  block.links = nullptr;
  block.packedInputCount = 0;
  block.packedInputs = nullptr;
  block.outSizes = nullptr;
  block.outSizesHigh = nullptr;
  block.crcDefined = 0;
  block.crc = 0;
  block.memberCount = 0;
}

// The coders' props are reached through the coders array, so they are freed before it. The closing
// reset nulls the pointers, which lets a second release find nothing left to free.
void blockRelease(Block& block, Allocator& allocator) {
  // coderCount may be set while its array failed to allocate.
  if (block.coders != nullptr) {
    for (uint32_t i = 0; i < block.coderCount; ++i) bufferRelease(block.coders[i].props, allocator);
  }
  allocator.free(block.coders);
  allocator.free(block.links);
  allocator.free(block.packedInputs);
  allocator.free(block.outSizes);
  allocator.free(block.outSizesHigh);
  blockReset(block);
}

uint32_t blockOutStreamTotal(const Block& block) {
  uint32_t total = 0;
  if (block.coders == nullptr) return 0;
  for (uint32_t i = 0; i < block.coderCount; ++i) total += block.coders[i].outStreamCount;
  return total;
}

int32_t blockFindInputLink(const Block& block, uint32_t inputIndex) {
  if (block.links == nullptr) return -1;
  for (uint32_t i = 0; i < block.linkCount; ++i) {
    if (block.links[i].inputIndex == inputIndex) return static_cast<int32_t>(i);
  }
  return -1;
}

namespace {

// Links are scanned once per window of this many stream indices, so finding
// a free index costs (indices / window + 1) passes over the links rather
// than one pass per index; the window's bitmap lives on the stack.
constexpr uint32_t INDEX_WINDOW = 1u << 15;

// The highest (fromTop) or lowest index in [0, total) that no link names on
// the given side; false when every index is named.
bool findUnlinkedIndex(const Block& block, uint32_t total, uint32_t StreamLink::*side,
                       bool fromTop, uint32_t& found) {
  // 32768 bits, so 4096 bytes of stack. The array starts uninitialised; each window clears just
  // the words it uses.
  uint64_t used[INDEX_WINDOW / 64];
  // done is 64-bit because a total near 2^32 would wrap a 32-bit counter: 0xFFFF8000 plus the
  // window is 2^32, which would become 0 and restart the scan.
  for (uint64_t done = 0; done < total; done += INDEX_WINDOW) {
    const uint64_t width = total - done < INDEX_WINDOW ? total - done : INDEX_WINDOW;
    // From the top, the windows run downwards. With total 40000 the first covers 7232 to 39999 and
    // the second 0 to 7231.
    const uint64_t base = fromTop ? total - done - width : done;
    const uint64_t words = (width + 63) / 64;
    for (uint64_t w = 0; w < words; ++w) used[w] = 0;
    for (uint32_t i = 0; i < block.linkCount && block.links != nullptr; ++i) {
      const uint64_t v = block.links[i].*side;
      // Testing v >= base first keeps the unsigned subtraction from wrapping. Indices outside the
      // window are ignored, and a duplicate link sets the same bit again.
      if (v >= base && v - base < width) used[(v - base) / 64] |= uint64_t{1} << ((v - base) % 64);
    }
    for (uint64_t k = 0; k < width; ++k) {
      // With total 3 and links naming 0 and 2, the scan from the top finds bit 2 used and returns
      // 1.
      const uint64_t bit = fromTop ? width - 1 - k : k;
      if ((used[bit / 64] >> (bit % 64) & 1) == 0) {
        found = static_cast<uint32_t>(base + bit);
        return true;
      }
    }
  }
  return false;
}

// The index of the block's main output; false when it has none.
bool mainOutput(const Block& block, uint32_t& output) {
  const uint32_t total = blockOutStreamTotal(block);
  // outSizes is absent until the output sizes have been read.
  if (total == 0 || block.outSizes == nullptr) return false;
  return findUnlinkedIndex(block, total, &StreamLink::outputIndex, true, output);
}

}  // namespace

uint32_t blockOutputSize(const Block& block) {
  uint32_t output = 0;
  // The index found is below blockOutStreamTotal, which is the length of outSizes.
  return mainOutput(block, output) ? block.outSizes[output] : 0;
}

uint64_t blockOutputSize64(const Block& block) {
  uint32_t output = 0;
  if (!mainOutput(block, output)) return 0;
  const uint32_t high = block.outSizesHigh != nullptr ? block.outSizesHigh[output] : 0;
  return joinWords(block.outSizes[output], high);
}

bool blockFirstUnlinkedInput(const Block& block, uint32_t inputTotal, uint32_t& input) {
  return findUnlinkedIndex(block, inputTotal, &StreamLink::inputIndex, false, input);
}

// Leaves size and crc alone, so parseHeaderBody zeroes them itself. The name pointer is dropped
// without being freed; an owned name has to be freed first, as catalogueRelease does.
void fileEntryReset(FileEntry& entry) {
  entry.crcDefined = 0;
  entry.hasData = 1;
  entry.isDir = 0;
  entry.name = nullptr;
  entry.sizeHigh = 0;
}

void catalogueReset(Catalogue& catalogue) {
  catalogue.packedCount = 0;
  catalogue.packedSizes = nullptr;
  catalogue.packedSizesHigh = nullptr;
  catalogue.packedCrcDefined = nullptr;
  catalogue.packedCrcs = nullptr;
  catalogue.blockCount = 0;
  catalogue.blocks = nullptr;
  catalogue.fileCount = 0;
  catalogue.files = nullptr;
}

void catalogueRelease(Catalogue& catalogue, Allocator& allocator) {
  // A count can be set while its array is still null, since parseHeaderBody reads fileCount before
  // allocating files; hence the null tests before both loops.
  if (catalogue.blocks != nullptr) {
    for (uint32_t i = 0; i < catalogue.blockCount; ++i) blockRelease(catalogue.blocks[i], allocator);
  }
  if (catalogue.files != nullptr) {
    for (uint32_t i = 0; i < catalogue.fileCount; ++i) {
      allocator.free(catalogue.files[i].name);
      fileEntryReset(catalogue.files[i]);
    }
  }
  allocator.free(catalogue.packedSizes);
  allocator.free(catalogue.packedSizesHigh);
  allocator.free(catalogue.packedCrcDefined);
  allocator.free(catalogue.packedCrcs);
  allocator.free(catalogue.blocks);
  allocator.free(catalogue.files);
  catalogueReset(catalogue);
}

void archiveIndexReset(ArchiveIndex& index) {
  catalogueReset(index.catalogue);
  index.headerEnd = 0;
  index.dataStart = 0;
  index.dataStartHigh = 0;
  index.blockFirstPack = nullptr;
  index.packOffsets = nullptr;
  index.packOffsetsHigh = nullptr;
  index.blockFirstFile = nullptr;
  index.fileBlock = nullptr;
  index.view = SizeView::LOW_32;
}

void archiveIndexRelease(ArchiveIndex& index, Allocator& allocator) {
  allocator.free(index.blockFirstPack);
  allocator.free(index.packOffsets);
  allocator.free(index.packOffsetsHigh);
  allocator.free(index.blockFirstFile);
  allocator.free(index.fileBlock);
  catalogueRelease(index.catalogue, allocator);
  archiveIndexReset(index);
}

ResultCode allocArray(void** array, uint32_t byteCount, Allocator& allocator) {
  *array = nullptr;
  if (byteCount == 0) return RES_OK;
  *array = allocator.alloc(byteCount);
  YK_FAIL_IF(*array == nullptr, RES_NO_MEMORY);
  return RES_OK;
}

ResultCode storeHighWord(uint32_t*& highs, uint32_t count, uint32_t i, uint32_t high,
                         Allocator& allocator) {
  if (highs == nullptr) {
    // Zeros before the first non-zero word need no array. For the words 0, 0, 1, 0 the third call
    // allocates four zeros and sets entry 2, and the fourth call stores its 0 in the existing
    // array.
    if (high == 0) return RES_OK;
    YK_RETURN_IF_ERROR(allocArrayOf(highs, count, allocator));
    for (uint32_t k = 0; k < count; ++k) highs[k] = 0;
  }
  highs[i] = high;
  return RES_OK;
}

// Expects an index without maps, as archiveIndexReset leaves it: the pointers are overwritten
// without a free, and storeHighWord takes a non-null packOffsetsHigh as already allocated. After a
// failure the maps built so far stay in the index for archiveIndexRelease.
ResultCode buildDerivedMaps(ArchiveIndex& index, Allocator& allocator) {
  const Catalogue& cat = index.catalogue;

  // Blocks must not read beyond the listed packed streams, or positions
  // would be taken from past the end of packOffsets and packedSizes.
  uint64_t packedUsed = 0;
  for (uint32_t b = 0; b < cat.blockCount && cat.blocks != nullptr; ++b)
    packedUsed += cat.blocks[b].packedInputCount;
  YK_FAIL_IF(packedUsed > cat.packedCount, RES_BAD_ARCHIVE);

  YK_RETURN_IF_ERROR(allocArrayOf(index.blockFirstPack, cat.blockCount, allocator));
  // Running sum of the packed stream counts: blocks reading 1, 2 and 1 streams start at 0, 1 and
  // 3. The check above bounds the sum by packedCount, so it cannot wrap.
  uint32_t firstPack = 0;
  for (uint32_t b = 0; b < cat.blockCount; ++b) {
    index.blockFirstPack[b] = firstPack;
    firstPack += cat.blocks[b].packedInputCount;
  }

  YK_RETURN_IF_ERROR(allocArrayOf(index.packOffsets, cat.packedCount, allocator));
  // 64-bit sums: their low words are the 32-bit sums.
  uint64_t offset = 0;
  for (uint32_t p = 0; p < cat.packedCount; ++p) {
    index.packOffsets[p] = static_cast<uint32_t>(offset);
    YK_RETURN_IF_ERROR(
        storeHighWord(index.packOffsetsHigh, cat.packedCount, p, highWord(offset), allocator));
    // Added after the store, so each offset excludes the stream's own size: sizes 100, 50 and 70
    // give offsets 0, 100 and 150.
    offset += packedSize64(cat, p);
  }

  YK_RETURN_IF_ERROR(allocArrayOf(index.blockFirstFile, cat.blockCount, allocator));
  YK_RETURN_IF_ERROR(allocArrayOf(index.fileBlock, cat.fileCount, allocator));

  // Walks files and blocks together. With blocks of 2, 0 and 1 members and files data, empty,
  // data, empty, data, fileBlock becomes 0, 0, 0, NO_BLOCK, 2 and blockFirstFile becomes 0, 4, 4.
  uint32_t block = 0;
  uint32_t placed = 0;  // members of `block` already given an entry
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    const bool hasData = cat.files[f].hasData != 0;
    // No block is partly filled here, so an entry without data belongs to none.
    if (!hasData && placed == 0) {
      index.fileBlock[f] = NO_BLOCK;
      continue;
    }
    if (placed == 0) {
      // Find the block that starts here, passing over blocks without members.
      for (;;) {
        YK_FAIL_IF(block >= cat.blockCount, RES_BAD_ARCHIVE);
        // Stored before the member test, so a memberless block passed over here also gets f. Its
        // run is empty, because fileBlock[f] will name a later block.
        index.blockFirstFile[block] = f;
        if (cat.blocks[block].memberCount != 0) break;
        ++block;
      }
    }
    index.fileBlock[f] = block;
    if (!hasData) continue;  // lies between two members of this block
    // The last member closes the block, and placed returns to 0 so that the next entry with data
    // looks for a new one.
    if (++placed >= cat.blocks[block].memberCount) {
      ++block;
      placed = 0;
    }
  }
  return RES_OK;
}

uint32_t packedStreamPosition(const ArchiveIndex& index, uint32_t block, uint32_t k) {
  // k must be below the block's packedInputCount, otherwise the offset is that of another block's
  // stream or lies past the array.
  return index.dataStart + index.packOffsets[index.blockFirstPack[block] + k];
}

uint64_t packedSize64(const Catalogue& catalogue, uint32_t p) {
  const uint32_t high = catalogue.packedSizesHigh != nullptr ? catalogue.packedSizesHigh[p] : 0;
  return joinWords(catalogue.packedSizes[p], high);
}

uint64_t packedStreamPosition64(const ArchiveIndex& index, uint32_t block, uint32_t k) {
  const uint32_t p = index.blockFirstPack[block] + k;
  const uint32_t high = index.packOffsetsHigh != nullptr ? index.packOffsetsHigh[p] : 0;
  // Joining before adding carries into the high word: dataStart 0xFFFFFFF0 plus offset 0x20 gives
  // 0x100000010, where packedStreamPosition gives 0x10.
  return joinWords(index.dataStart, index.dataStartHigh) + joinWords(index.packOffsets[p], high);
}

uint32_t blockFileEnd(const ArchiveIndex& index, uint32_t block) {
  // buildDerivedMaps numbers blocks in file order, so a block's entries are contiguous and the
  // first different value ends the run. An entry without data after the last member holds NO_BLOCK
  // and is left out.
  uint32_t f = index.blockFirstFile[block];
  while (f < index.catalogue.fileCount && index.fileBlock[f] == block) ++f;
  return f;
}

}  // namespace ykdec
