// archive_fixture.h: an archive opened as the driver opens it, for GoogleTest tests.
//
// ArchiveFixture owns the two tracking allocators, the index, a memory stream
// over the archive's bytes (or reads the caller's stream) and the driver's
// cache of the last decoded block. Each open checks what opening promises on
// every outcome: no scratch memory survives it, and a failed open leaves the
// index reset and nothing in mainAlloc. The destructor frees the cache,
// releases the index and checks that nothing is left allocated and nothing
// was freed that was not handed out.
//
// Header-only because it uses GoogleTest: the framework-free support library,
// which the fuzz targets link, stays without it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "extract/extract_file.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"

namespace ykdec::test {

struct OpenOptions {
  SkippedPropertySink* sink = nullptr;
  SizeView view = SizeView::LOW_32;
  /// mainAlloc serves as tempAlloc too, as for a caller with one allocator.
  bool oneAllocator = false;
};

class ArchiveFixture {
 public:
  ArchiveFixture() {
    buildCrcTable();
    archiveIndexReset(index);
  }
  explicit ArchiveFixture(std::vector<uint8_t> archive, const OpenOptions& options = {})
      : ArchiveFixture() {
    open(std::move(archive), options);
  }
  explicit ArchiveFixture(InStream& input, const OpenOptions& options = {}) : ArchiveFixture() {
    open(input, options);
  }
  ArchiveFixture(const ArchiveFixture&) = delete;
  ArchiveFixture& operator=(const ArchiveFixture&) = delete;

  ~ArchiveFixture() {
    mainAlloc.free(blockBuffer);
    archiveIndexRelease(index, mainAlloc);
    EXPECT_EQ(mainAlloc.liveBlocks(), 0u);
    EXPECT_EQ(tempAlloc.liveBlocks(), 0u);
    EXPECT_EQ(mainAlloc.badFrees() + tempAlloc.badFrees(), 0u);
  }

  /// Opens `archive` through `stream`, which then holds its bytes.
  ResultCode open(std::vector<uint8_t> archive, const OpenOptions& options = {}) {
    stream = MemoryInStream(std::move(archive));
    return open(stream, options);
  }
  /// Opens what `input` reads; later extractions read it too.
  ResultCode open(InStream& input, const OpenOptions& options = {}) {
    input_ = &input;
    oneAllocator_ = options.oneAllocator;
    opened = openArchive(input, index, mainAlloc, temp(), options.sink, options.view);
    EXPECT_EQ(tempAlloc.liveBlocks(), 0u);
    if (opened != RES_OK) {
      EXPECT_EQ(index.catalogue.fileCount, 0u);
      EXPECT_EQ(index.catalogue.blockCount, 0u);
      EXPECT_EQ(index.catalogue.files, nullptr);
      EXPECT_EQ(index.fileBlock, nullptr);
      EXPECT_EQ(index.blockFirstFile, nullptr);
      EXPECT_EQ(index.blockFirstPack, nullptr);
      EXPECT_EQ(index.packOffsets, nullptr);
      EXPECT_EQ(mainAlloc.liveBlocks(), 0u);
    }
    return opened;
  }

  /// extractFile through the cache, as the driver calls it.
  ResultCode extract(uint32_t file) {
    return extractFile(*input_, index, file, cachedBlock, blockBuffer, blockBufferSize,
                       memberOffset, memberSize, mainAlloc, temp());
  }
  /// The bytes of the file extracted last.
  std::vector<uint8_t> member() const {
    if (memberSize == 0) return {};
    return {blockBuffer + memberOffset, blockBuffer + memberOffset + memberSize};
  }

  /// The allocator that opening and extraction use for scratch memory.
  Allocator& temp() { return oneAllocator_ ? static_cast<Allocator&>(mainAlloc) : tempAlloc; }

  TrackingAllocator mainAlloc;
  TrackingAllocator tempAlloc;
  MemoryInStream stream{{}};
  ArchiveIndex index;
  ResultCode opened = RES_FAIL;
  uint32_t cachedBlock = NO_BLOCK;
  uint8_t* blockBuffer = nullptr;
  uint32_t blockBufferSize = 0;
  uint32_t memberOffset = 0;
  uint32_t memberSize = 0;

 private:
  InStream* input_ = &stream;
  bool oneAllocator_ = false;
};

}  // namespace ykdec::test
