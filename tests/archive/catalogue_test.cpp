// catalogue_test.cpp: the catalogue's block queries, the derived maps and the
// release rules. Catalogues are built by hand here so that each map case is
// exactly the shape it names.
#include "archive/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/test_allocators.h"

namespace ykdec {
namespace {

// Builds an ArchiveIndex through a tracking allocator, the way the readers
// would, and releases it at the end of the test.
class IndexBuilder {
 public:
  IndexBuilder() { archiveIndexReset(index); }
  ~IndexBuilder() {
    archiveIndexRelease(index, alloc);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.badFrees(), 0u);
  }

  void packedSizes(const std::vector<uint32_t>& sizes) {
    Catalogue& c = index.catalogue;
    c.packedCount = static_cast<uint32_t>(sizes.size());
    ASSERT_EQ(allocArrayOf(c.packedSizes, c.packedCount, alloc), RES_OK);
    for (uint32_t i = 0; i < c.packedCount; ++i) c.packedSizes[i] = sizes[i];
  }
  // One block per entry: its member count and the packed streams it reads.
  void blocks(const std::vector<uint32_t>& memberCounts, uint32_t packedPerBlock = 1) {
    Catalogue& c = index.catalogue;
    c.blockCount = static_cast<uint32_t>(memberCounts.size());
    ASSERT_EQ(allocArrayOf(c.blocks, c.blockCount, alloc), RES_OK);
    for (uint32_t b = 0; b < c.blockCount; ++b) {
      blockReset(c.blocks[b]);
      c.blocks[b].memberCount = memberCounts[b];
      c.blocks[b].packedInputCount = packedPerBlock;
    }
  }
  // 'D' an entry with data, '-' one without.
  void files(const char* pattern) {
    Catalogue& c = index.catalogue;
    c.fileCount = static_cast<uint32_t>(std::strlen(pattern));
    ASSERT_EQ(allocArrayOf(c.files, c.fileCount, alloc), RES_OK);
    for (uint32_t f = 0; f < c.fileCount; ++f) {
      fileEntryReset(c.files[f]);
      c.files[f].hasData = pattern[f] == 'D' ? 1 : 0;
    }
  }
  std::vector<uint32_t> fileBlocks() const {
    return {index.fileBlock, index.fileBlock + index.catalogue.fileCount};
  }

  test::TrackingAllocator alloc;
  ArchiveIndex index;
};

TEST(BuildDerivedMaps, MapsEntriesToBlocksInOrder) {
  IndexBuilder t;
  t.packedSizes({10, 20, 5});
  t.blocks({2, 0, 1, 2});
  // Entries without data before the first member and right after a block's
  // last member belong to no block; one between two members of block 3 does.
  t.files("-DD-D-D-D-");
  t.index.dataStart = 32;
  ASSERT_EQ(t.index.catalogue.blocks[0].packedInputCount, 1u);
  t.index.catalogue.packedCount = 3;
  // The fourth block reads no packed stream, so three are enough.
  t.index.catalogue.blocks[3].packedInputCount = 0;
  ASSERT_EQ(buildDerivedMaps(t.index, t.alloc), RES_OK);
  const uint32_t N = NO_BLOCK;
  EXPECT_EQ(t.fileBlocks(), (std::vector<uint32_t>{N, 0, 0, N, 2, N, 3, 3, 3, N}));
  EXPECT_EQ(t.index.blockFirstFile[0], 1u);
  EXPECT_EQ(t.index.blockFirstFile[1], 4u);  // no members: that of the next block
  EXPECT_EQ(t.index.blockFirstFile[2], 4u);
  EXPECT_EQ(t.index.blockFirstFile[3], 6u);
  EXPECT_EQ(std::vector<uint32_t>(t.index.packOffsets, t.index.packOffsets + 3),
            (std::vector<uint32_t>{0, 10, 30}));
  EXPECT_EQ(std::vector<uint32_t>(t.index.blockFirstPack, t.index.blockFirstPack + 4),
            (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(packedStreamPosition(t.index, 1, 0), 42u);
  EXPECT_EQ(packedStreamPosition(t.index, 0, 2), 62u);
}

TEST(BuildDerivedMaps, RefusesMoreEntriesWithDataThanMembers) {
  IndexBuilder t;
  t.packedSizes({1, 1});
  t.blocks({2, 1});
  t.files("DDDD");
  EXPECT_EQ(buildDerivedMaps(t.index, t.alloc), RES_BAD_ARCHIVE);
}

TEST(BuildDerivedMaps, RefusesBlocksReadingMorePackedStreamsThanListed) {
  IndexBuilder t;
  t.packedSizes({7, 8, 9});
  t.blocks({1, 1}, 2);
  t.files("DD");
  EXPECT_EQ(buildDerivedMaps(t.index, t.alloc), RES_BAD_ARCHIVE);

  IndexBuilder none;  // blocks but no packed-streams section at all
  none.blocks({1});
  none.files("D");
  EXPECT_EQ(buildDerivedMaps(none.index, none.alloc), RES_BAD_ARCHIVE);
}

TEST(BuildDerivedMaps, WithoutEntriesLeavesTheFileMapAbsent) {
  IndexBuilder t;
  t.packedSizes({4});
  t.blocks({1});
  ASSERT_EQ(buildDerivedMaps(t.index, t.alloc), RES_OK);
  EXPECT_EQ(t.index.fileBlock, nullptr);
  EXPECT_NE(t.index.blockFirstPack, nullptr);

  IndexBuilder empty;
  ASSERT_EQ(buildDerivedMaps(empty.index, empty.alloc), RES_OK);
  EXPECT_EQ(empty.alloc.allocations(), 0u);
}

TEST(BuildDerivedMaps, AllocationFailureAtEachMapLeavesAReleasableIndex) {
  for (uint64_t k = 1;; ++k) {
    IndexBuilder t;
    t.packedSizes({3, 4});
    t.blocks({1, 1});
    t.files("D-D");
    const uint64_t before = t.alloc.allocations();
    t.alloc.failAt(before + k);
    const ResultCode rc = buildDerivedMaps(t.index, t.alloc);
    if (rc == RES_OK) {
      EXPECT_EQ(k, 5u);  // four maps
      break;
    }
    EXPECT_EQ(rc, RES_NO_MEMORY) << k;
  }
}

Block twoCoderBlock(CoderRecord (&coders)[2], StreamLink& link, uint32_t (&outSizes)[2]) {
  Block block;
  blockReset(block);
  for (CoderRecord& coder : coders) {
    coderReset(coder);
    coder.inStreamCount = 1;
    coder.outStreamCount = 1;
  }
  block.coderCount = 2;
  block.coders = coders;
  block.linkCount = 1;
  block.links = &link;
  block.outSizes = outSizes;
  return block;
}

TEST(BlockQueries, OutputSizeIsTheHighestOutputNoLinkConsumes) {
  Block none;
  blockReset(none);
  EXPECT_EQ(blockOutStreamTotal(none), 0u);
  EXPECT_EQ(blockOutputSize(none), 0u);
  EXPECT_EQ(blockFindInputLink(none, 0), -1);

  CoderRecord coders[2];
  StreamLink link{0, 1};
  uint32_t outSizes[2] = {111, 222};
  const Block chained = twoCoderBlock(coders, link, outSizes);
  EXPECT_EQ(blockOutStreamTotal(chained), 2u);
  EXPECT_EQ(blockOutputSize(chained), 111u);  // output 1 feeds the link
  EXPECT_EQ(blockFindInputLink(chained, 0), 0);
  EXPECT_EQ(blockFindInputLink(chained, 1), -1);

  StreamLink both[2] = {{0, 0}, {1, 1}};
  Block consumed = chained;
  consumed.linkCount = 2;
  consumed.links = both;
  EXPECT_EQ(blockOutputSize(consumed), 0u);

  StreamLink unrelated{0, 0};
  Block top = chained;
  top.links = &unrelated;
  EXPECT_EQ(blockOutputSize(top), 222u);
}

// Blocks with many links: the free stream is found wherever it lies, also
// across the windows in which the links are scanned.
TEST(BlockQueries, FreeStreamIsFoundAmongManyLinks) {
  constexpr uint32_t TOTAL = 70000;
  const uint32_t freeIndices[] = {0, 1, 32767, 32768, 37231, 65535, 65536, TOTAL - 1};
  std::vector<uint32_t> outSizes(TOTAL);
  for (uint32_t i = 0; i < TOTAL; ++i) outSizes[i] = 1000 + i;
  CoderRecord coder;
  coderReset(coder);
  coder.inStreamCount = TOTAL;
  coder.outStreamCount = TOTAL;
  for (const uint32_t freeIndex : freeIndices) {
    // Every other index is named once, in descending order, so that a scan
    // that stops early would find the wrong one.
    std::vector<StreamLink> links;
    for (uint32_t i = TOTAL; i-- > 0;) {
      if (i != freeIndex) links.push_back({i, i});
    }
    Block block;
    blockReset(block);
    block.coderCount = 1;
    block.coders = &coder;
    block.linkCount = static_cast<uint32_t>(links.size());
    block.links = links.data();
    block.outSizes = outSizes.data();
    EXPECT_EQ(blockOutputSize(block), 1000 + freeIndex);
    uint32_t input = 0;
    ASSERT_TRUE(blockFirstUnlinkedInput(block, TOTAL, input));
    EXPECT_EQ(input, freeIndex);
    EXPECT_EQ(blockFindInputLink(block, freeIndex), -1);

    links.push_back({freeIndex, freeIndex});  // now every stream is linked
    block.linkCount = static_cast<uint32_t>(links.size());
    block.links = links.data();
    EXPECT_EQ(blockOutputSize(block), 0u);
    EXPECT_FALSE(blockFirstUnlinkedInput(block, TOTAL, input));
  }
}

TEST(MethodIdEquals, ComparesLengthThenOnlyTheMeaningfulBytes) {
  const MethodId rcm{{0x03, 0x01, 0x01}, 3};
  const MethodId rcmLonger{{0x03, 0x01, 0x01, 0x00}, 4};
  EXPECT_FALSE(methodIdEquals(rcm, rcmLonger));
  const MethodId a{{0x00, 0x11}, 1};
  const MethodId b{{0x00, 0x22}, 1};
  EXPECT_TRUE(methodIdEquals(a, b));
  const MethodId c{{0x01}, 1};
  EXPECT_FALSE(methodIdEquals(a, c));
  const MethodId empty1{{0x05}, 0};
  const MethodId empty2{{0x06}, 0};
  EXPECT_TRUE(methodIdEquals(empty1, empty2));
}

TEST(Buffers, SizeZeroIsAbsentAndFailureIsReported) {
  test::TrackingAllocator alloc;
  ByteBuffer buffer;
  bufferReset(buffer);
  ASSERT_TRUE(bufferAllocate(buffer, 0, alloc));
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(alloc.allocations(), 0u);
  alloc.failAt(1);
  EXPECT_FALSE(bufferAllocate(buffer, 8, alloc));
  EXPECT_EQ(buffer.data, nullptr);
  bufferRelease(buffer, alloc);
  EXPECT_EQ(buffer.size, 0u);

  void* array = &buffer;
  EXPECT_EQ(allocArray(&array, 0, alloc), RES_OK);
  EXPECT_EQ(array, nullptr);
}

TEST(AllocArrayOf, RefusesByteCountsBeyond32Bits) {
  test::TrackingAllocator alloc;
  // 2^26 - 1 records of 128 bytes would wrap a 32-bit byte count on every CPU (a Block
  // is too small for that where pointers have 32 bits).
  struct Record {
    uint64_t words[16];
  };
  Record* records = reinterpret_cast<Record*>(&alloc);
  EXPECT_EQ(allocArrayOf(records, ((1u << 26) - 1), alloc), RES_NO_MEMORY);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(alloc.allocations(), 0u);
  // Just below 4 GiB is still asked of the allocator, whose refusal comes through.
  alloc.failAt(1);
  EXPECT_EQ(allocArrayOf(records, UINT32_MAX / sizeof(Record), alloc), RES_NO_MEMORY);
  EXPECT_EQ(records, nullptr);
}

TEST(Release, HalfBuiltIndexIsFreedOnceAndReleaseRepeats) {
  test::TrackingAllocator alloc;
  ArchiveIndex index;
  archiveIndexReset(index);
  Catalogue& c = index.catalogue;
  // Counts stored while their arrays failed to allocate.
  c.blockCount = 3;
  ASSERT_EQ(allocArrayOf(c.blocks, 2, alloc), RES_OK);
  c.blockCount = 2;
  blockReset(c.blocks[0]);
  blockReset(c.blocks[1]);
  c.blocks[0].coderCount = 5;  // coders absent
  c.blocks[1].coderCount = 1;
  ASSERT_EQ(allocArrayOf(c.blocks[1].coders, 1, alloc), RES_OK);
  coderReset(c.blocks[1].coders[0]);
  ASSERT_TRUE(bufferAllocate(c.blocks[1].coders[0].props, 5, alloc));
  c.fileCount = 7;  // files absent
  c.packedCount = 2;
  ASSERT_EQ(allocArrayOf(c.packedSizes, 2, alloc), RES_OK);
  ASSERT_EQ(allocArrayOf(index.packOffsets, 2, alloc), RES_OK);

  archiveIndexRelease(index, alloc);
  EXPECT_EQ(alloc.liveBlocks(), 0u);
  EXPECT_EQ(c.blockCount, 0u);
  EXPECT_EQ(c.fileCount, 0u);
  EXPECT_EQ(index.packOffsets, nullptr);
  archiveIndexRelease(index, alloc);
  EXPECT_EQ(alloc.badFrees(), 0u);
}

}  // namespace
}  // namespace ykdec
