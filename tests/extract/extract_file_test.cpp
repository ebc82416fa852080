// Extraction: the caller's block cache, member ranges and the checks of the
// block's and the file's bytes.
#include "extract/extract_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "encoder/rcm_encoder.h"
#include "extract/handmade_archive.h"
#include "support/archive_fixture.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec {
namespace {

using test::MemoryInStream;
using test::TrackingAllocator;

// The braces pick the vector's iterator-range constructor, since string iterators do not convert
// to uint8_t; no terminating zero is added.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// "f" + std::to_string(i), built by appending (the operator+ form trips a
// false -Wrestrict of GCC 12 at -O3).
std::string numbered(const char* prefix, uint32_t i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

// An opened archive with the driver's cache, as the driver holds them; every
// archive given here must open.
struct Extraction : test::ArchiveFixture {
  explicit Extraction(std::vector<uint8_t> archive) : ArchiveFixture(std::move(archive)) {
    // EXPECT, because a fatal ASSERT cannot be used in a constructor. A test therefore goes on
    // after a failed open, and this failure is reported before those that follow from it.
    EXPECT_EQ(opened, RES_OK);
  }
};

TEST(ExtractFileTest, FilesOfOneBlockCostOneDecode) {
  for (const auto method : {tools::WriterMethod::rcm, tools::WriterMethod::copy}) {
    tools::TestWriterOptions options;
    options.method = method;
    // Makes the empty file a member of the block with size 0, so it has a place among the offsets
    // and goes through the cache like its neighbours.
    options.entryQuirks["between"].emptyAsMember = true;
    Extraction x(tools::writeArchive({tools::fileEntry("a", "first file, first file"),
                                      tools::fileEntry("between", std::vector<uint8_t>{}),
                                      tools::fileEntry("b", "second")},
                                     options));
    ASSERT_EQ(x.extract(0), RES_OK);
    EXPECT_EQ(x.member(), bytesOf("first file, first file"));
    EXPECT_EQ(x.cachedBlock, 0u);
    // Counted after the one decode: the equal counts at the end show that the next two files came
    // from the cached buffer without touching the stream.
    const uint64_t seeks = x.stream.seekCount();
    const uint64_t reads = x.stream.readCount();

    ASSERT_EQ(x.extract(1), RES_OK);
    EXPECT_EQ(x.memberOffset, 22u);  // an empty range where the members before it end
    EXPECT_EQ(x.memberSize, 0u);
    ASSERT_EQ(x.extract(2), RES_OK);
    EXPECT_EQ(x.member(), bytesOf("second"));
    EXPECT_EQ(x.stream.seekCount(), seeks);
    EXPECT_EQ(x.stream.readCount(), reads);
  }
}

TEST(ExtractFileTest, FileWithoutBlockDropsTheCacheAndGoingBackDecodesAgain) {
  tools::TestWriterOptions options;
  options.layout = tools::BlockLayout::blockPerFile;
  Extraction x(tools::writeArchive({tools::fileEntry("a", "aaaa"),
                                    tools::fileEntry("empty", std::vector<uint8_t>{}),
                                    tools::fileEntry("b", "bb")},
                                   options));
  ASSERT_EQ(x.index.fileBlock[1], NO_BLOCK);
  // These are live allocations, not archive blocks. What the open index holds is the baseline, so
  // exactly one more means that the block buffer is the only thing extraction keeps.
  const uint64_t indexBlocks = x.mainAlloc.liveBlocks();

  ASSERT_EQ(x.extract(0), RES_OK);
  EXPECT_EQ(x.mainAlloc.liveBlocks(), indexBlocks + 1);
  ASSERT_EQ(x.extract(1), RES_OK);
  EXPECT_EQ(x.memberSize, 0u);
  EXPECT_EQ(x.cachedBlock, NO_BLOCK);
  EXPECT_EQ(x.blockBuffer, nullptr);
  EXPECT_EQ(x.blockBufferSize, 0u);
  EXPECT_EQ(x.mainAlloc.liveBlocks(), indexBlocks);  // freed at once

  ASSERT_EQ(x.extract(2), RES_OK);
  // Block 1, not 2: the empty file has no block of its own, so "b" is in the second block although
  // it is the third file.
  EXPECT_EQ(x.cachedBlock, 1u);
  EXPECT_EQ(x.member(), bytesOf("bb"));
  const uint64_t seeks = x.stream.seekCount();
  ASSERT_EQ(x.extract(0), RES_OK);  // back to an earlier block
  // The cache holds a single block. Decoding "b" replaced the buffer of "a", so going back costs
  // one new seek.
  EXPECT_EQ(x.stream.seekCount(), seeks + 1);
  EXPECT_EQ(x.member(), bytesOf("aaaa"));
}

TEST(ExtractFileTest, BlockWithEmptyOutputIsDecodedAtEveryCall) {
  for (const auto method : {tools::WriterMethod::rcm, tools::WriterMethod::copy}) {
    tools::TestWriterOptions options;
    options.method = method;
    options.entryQuirks["x0"].emptyAsMember = options.entryQuirks["x1"].emptyAsMember = true;
    Extraction x(tools::writeArchive({tools::fileEntry("x0", std::vector<uint8_t>{}),
                                      tools::fileEntry("x1", std::vector<uint8_t>{})},
                                     options));
    // Both files share block 0, so the second round below asks for the block that was decoded just
    // before and still has to seek again.
    ASSERT_EQ(x.index.fileBlock[1], 0u);
    for (uint32_t f = 0; f < 2; ++f) {
      const uint64_t seeks = x.stream.seekCount();
      ASSERT_EQ(x.extract(f), RES_OK);
      EXPECT_EQ(x.stream.seekCount(), seeks + 1);
      EXPECT_EQ(x.blockBufferSize, 0u);
      EXPECT_EQ(x.memberSize, 0u);
    }
  }
}

struct FailureCase {
  const char* what;
  test::HandBlock block;
  // The first file whose extraction gives the expected code; the files before it must succeed. 2,
  // the number of members, means that none fails.
  uint32_t failingFile;
  ResultCode expected;
};

// Starts from one good Copy block of 20 bytes and lets each case change a copy of it. The position
// of the cases matters: FileCrcFailureKeepsTheGoodBlockCached takes the third one by its index.
std::vector<FailureCase> failureCases() {
  const std::vector<uint8_t> data = bytesOf("0123456789abcdefghij");  // two members of 10
  const uint32_t crc0 = tools::writerCrc(data.data(), 10);
  const uint32_t crc1 = tools::writerCrc(data.data() + 10, 10);
  tools::RcmEncodeOptions endMarker;
  endMarker.endMarker = true;
  const auto props = tools::rcmPropertyBytes(93, 0);
  const std::vector<uint8_t> rcmProps(props.begin(), props.end());
  const std::vector<uint8_t> rcm = tools::rcmEncode(data.data(), data.size(), endMarker);

  test::HandBlock copy;
  copy.packed = data;
  copy.outSize = data.size();
  copy.blockCrc = tools::writerCrc(data);
  copy.memberSizes = {10, 10};
  copy.memberCrcs = {crc0, crc1};
  copy.names = {"m0", "m1"};

  std::vector<FailureCase> cases;
  cases.push_back({"the good block", copy, 2, RES_OK});
  {
    FailureCase c{"block CRC differs", copy, 0, RES_FAIL};
    c.block.packed[3] ^= 0x01;
    // Without member CRCs the block's CRC, still that of the undamaged bytes, is the only checksum
    // left to notice the flipped bit.
    c.block.memberCrcs = {};
    cases.push_back(c);
  }
  {
    FailureCase c{"second file's CRC differs", copy, 1, RES_FAIL};
    // The data and the block's CRC stay right, so the block decodes, file 0 passes and the failure
    // appears at file 1 only.
    c.block.memberCrcs[1] ^= 0x80;
    cases.push_back(c);
  }
  {
    FailureCase c{"Copy packed size differs from the output", copy, 0, RES_CORRUPT_DATA};
    // One byte less than the output size of 20. A Copy block needs both to be equal, and the
    // mismatch has a code of its own, not that of a CRC failure.
    c.block.packedSizeField = 19;
    cases.push_back(c);
  }
  {
    FailureCase c{"RCM end marker before the output size", copy, 0, RES_FAIL};
    c.block.methodId = {0x03, 0x01, 0x01};
    c.block.props = rcmProps;
    c.block.packed = rcm;
    // The stream ends by its marker after 20 bytes, one short of the announced 21. The block CRC
    // is dropped and the member CRCs fit the 20 bytes, so the short output itself has to be what
    // fails.
    c.block.outSize = 21;
    c.block.blockCrc.reset();
    cases.push_back(c);
  }
  {
    FailureCase c{"RCM packed stream cut short", copy, 0, RES_CORRUPT_DATA};
    c.block.methodId = {0x03, 0x01, 0x01};
    c.block.props = rcmProps;
    c.block.packed = rcm;
    // Here the input runs out before the output is complete. That is corrupt data, whereas a
    // marker that comes too early in the case above is a plain failure.
    c.block.packedSizeField = rcm.size() / 2;
    cases.push_back(c);
  }
  {
    FailureCase c{"RCM with four property bytes", copy, 0, RES_FAIL};
    c.block.methodId = {0x03, 0x01, 0x01};
    c.block.props = {93, 0, 0, 1};
    cases.push_back(c);
  }
  {
    FailureCase c{"unknown method", copy, 0, RES_UNSUPPORTED};
    // The RCM id with one more byte. Its first three bytes match, so a comparison that left out
    // the length would take it for RCM.
    c.block.methodId = {0x03, 0x01, 0x01, 0x00};
    cases.push_back(c);
  }
  {
    FailureCase c{"two packed inputs", copy, 0, RES_UNSUPPORTED};
    c.block.twoPackedInputs = true;
    cases.push_back(c);
  }
  return cases;
}

TEST(ExtractFileTest, EveryFailureClassKeepsItsCode) {
  for (const FailureCase& c : failureCases()) {
    Extraction x(test::handArchive(c.block));
    ASSERT_EQ(x.index.catalogue.fileCount, 2u) << c.what;
    ResultCode rc = RES_OK;
    // The loop ends at the first code other than RES_OK. A failure before failingFile is caught by
    // the EXPECT, and files after the failing one are not tried.
    for (uint32_t f = 0; f < 2 && rc == RES_OK; ++f) {
      rc = x.extract(f);
      EXPECT_EQ(rc, f == c.failingFile ? c.expected : RES_OK) << c.what << " file " << f;
    }
  }
}

TEST(ExtractFileTest, FileCrcFailureKeepsTheGoodBlockCached) {
  // The case "second file's CRC differs": its block CRC is right.
  const FailureCase c = failureCases()[2];
  Extraction x(test::handArchive(c.block));
  ASSERT_EQ(x.extract(0), RES_OK);
  ASSERT_EQ(x.extract(1), RES_FAIL);
  EXPECT_EQ(x.cachedBlock, 0u);
  ASSERT_EQ(x.blockBufferSize, 20u);
  // The buffer still has the block's own CRC after the failure, so other files of the block can be
  // served from it.
  EXPECT_TRUE(crcCheckBuffer(*c.block.blockCrc, x.blockBuffer, x.blockBufferSize));
}

// An index built field by field over one Copy block, for shapes that the
// readers refuse before extraction could see them.
struct HandIndex {
  // The index points at the members of this same object, with single values standing in for arrays
  // of one element. A copied HandIndex would still point into the one it was copied from, so it is
  // passed by reference.
  std::vector<uint8_t> bytes;
  CoderRecord coder{};
  uint32_t packedInput = 0;
  uint32_t outSize = 0;
  Block block{};
  uint32_t packedSize = 0;
  std::vector<FileEntry> files;
  uint32_t blockFirstPack = 0;
  uint32_t packOffset = 0;
  uint32_t blockFirstFile = 0;
  std::vector<uint32_t> fileBlock;
  ArchiveIndex index{};

  // Makes one member of block 0 for each size, empty ones included. The sizes are not compared
  // with the data, which lets a test describe members that reach past the block.
  HandIndex(std::vector<uint8_t> data, const std::vector<uint32_t>& sizes) : bytes(std::move(data)) {
    coderReset(coder);
    coder.inStreamCount = coder.outStreamCount = 1;
    coder.method.length = 1;
    coder.method.bytes[0] = 0x00;
    blockReset(block);
    outSize = static_cast<uint32_t>(bytes.size());
    block.coderCount = 1;
    block.coders = &coder;
    block.packedInputCount = 1;
    block.packedInputs = &packedInput;
    block.outSizes = &outSize;
    block.memberCount = static_cast<uint32_t>(sizes.size());
    // Copy needs the packed size to equal the output size.
    packedSize = outSize;
    for (const uint32_t size : sizes) {
      FileEntry e;
      fileEntryReset(e);
      e.size = size;
      e.hasData = 1;
      files.push_back(e);
    }
    fileBlock.assign(sizes.size(), 0);
    archiveIndexReset(index);
    index.catalogue.packedCount = 1;
    index.catalogue.packedSizes = &packedSize;
    index.catalogue.blockCount = 1;
    index.catalogue.blocks = &block;
    index.catalogue.fileCount = static_cast<uint32_t>(files.size());
    // Taken after the loop, as push_back may move the entries while the vector grows.
    index.catalogue.files = files.data();
    index.headerEnd = 32;
    // The memory stream has no header in front, so the packed data starts at its first byte.
    index.dataStart = 0;
    index.blockFirstPack = &blockFirstPack;
    index.packOffsets = &packOffset;
    index.blockFirstFile = &blockFirstFile;
    index.fileBlock = fileBlock.data();
  }

  ResultCode extract(uint32_t file, MemoryInStream& stream, Allocator& alloc) {
    // Each call starts with an empty cache and so decodes again. The buffer is freed whatever the
    // result, which lets a test expect no live allocations afterwards.
    uint32_t cachedBlock = NO_BLOCK;
    uint8_t* blockBuffer = nullptr;
    uint32_t blockBufferSize = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    const ResultCode rc = extractFile(stream, index, file, cachedBlock, blockBuffer,
                                      blockBufferSize, offset, size, alloc, alloc);
    alloc.free(blockBuffer);
    return rc;
  }
};

TEST(ExtractFileTest, MemberRangeIsCheckedWithoutOverflow) {
  // 0xFFFFFFF0 + 116 wraps to exactly the block's 100 bytes in 32 bits.
  HandIndex hand(std::vector<uint8_t>(100, 7), {0xFFFFFFF0u, 116});
  MemoryInStream stream(hand.bytes);
  TrackingAllocator alloc;
  buildCrcTable();
  EXPECT_EQ(hand.extract(0, stream, alloc), RES_FAIL);
  // A 32-bit sum of offset and size would give 100 here, the block's exact end, and let the range
  // through. File 0 is already too long by itself.
  EXPECT_EQ(hand.extract(1, stream, alloc), RES_FAIL);
  EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// Goes through the files in order with one cache, as the driver does, and
// returns the first failing file (the file count when none fails) and its code.
std::pair<uint32_t, ResultCode> firstFailure(HandIndex& hand) {
  MemoryInStream stream(hand.bytes);
  TrackingAllocator alloc;
  uint32_t cachedBlock = NO_BLOCK;
  uint8_t* blockBuffer = nullptr;
  uint32_t blockBufferSize = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t f = 0;
  ResultCode rc = RES_OK;
  for (; f < hand.files.size(); ++f) {
    rc = extractFile(stream, hand.index, f, cachedBlock, blockBuffer, blockBufferSize, offset,
                     size, alloc, alloc);
    // Leaves f at the failing file; when the loop runs out, f is the file count.
    if (rc != RES_OK) break;
  }
  // Has to come before the count of live allocations, which would include the cached buffer.
  alloc.free(blockBuffer);
  EXPECT_EQ(alloc.liveBlocks(), 0u);
  return {f, rc};
}

TEST(ExtractFileTest, BlockCrcFromMemberCrcsKeepsTheOrderOfFailures) {
  // The block's CRC is derived from its members' CRCs and that of the bytes
  // after the last member inside the output; each case damages one input of
  // that derivation and expects the failure, on the file and with the code,
  // that checksumming the block and each file apart would give.
  struct Case {
    const char* what;
    std::vector<uint32_t> sizes;
    bool blockCrc;
    bool fileCrcs;
    int damagedFile;       // its stored CRC is wrong; -1 for none
    bool damagedBlockCrc;  // the block's stored CRC is wrong
    uint32_t failingFile;  // the file count when none fails
    ResultCode expected;
  };
  // The output has 30 bytes. Sizes 10, 5, 0 and 8 end at 23 and leave a tail of 7; with 15 as the
  // last size there is no tail. In {10, 25} the second member would end at 35. 0xFFFFFFF0 + 46
  // wraps to exactly 30 in 32 bits. A wrong block CRC is reported on file 0, even when a later
  // member also lies past the output.
  const Case cases[] = {
      {"members and a tail, all good", {10, 5, 0, 8}, true, true, -1, false, 4, RES_OK},
      {"members filling the output", {10, 5, 0, 15}, true, true, -1, false, 4, RES_OK},
      {"a tail, block CRC only", {10, 5, 0, 8}, true, false, -1, false, 4, RES_OK},
      {"wrong block CRC fails the first file", {10, 5, 0, 8}, true, true, -1, true, 0, RES_FAIL},
      {"wrong file CRC fails that file", {10, 5, 0, 8}, true, true, 1, false, 1, RES_FAIL},
      {"wrong file CRC without a block CRC", {10, 5, 0, 8}, false, true, 3, false, 3, RES_FAIL},
      {"wrong CRC of an empty file", {10, 0, 20}, true, true, 1, false, 1, RES_FAIL},
      {"a member past the output", {10, 25}, true, true, -1, false, 1, RES_FAIL},
      {"an empty member past the output", {10, 25, 0}, true, false, -1, false, 1, RES_FAIL},
      {"block CRC wrong and a member past", {10, 25}, true, true, -1, true, 0, RES_FAIL},
      {"offsets beyond 32 bits", {0xFFFFFFF0u, 46}, true, true, -1, false, 0, RES_FAIL},
  };
  buildCrcTable();
  std::vector<uint8_t> data(30);
  // 37 is odd, so the 30 values all differ and a range taken at a wrong offset holds other bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 1);
  for (const Case& c : cases) {
    HandIndex hand(data, c.sizes);
    if (c.blockCrc) {
      hand.block.crcDefined = 1;
      hand.block.crc = tools::writerCrc(data) ^ (c.damagedBlockCrc ? 1u : 0u);
    }
    // 64 bits wide, so that the sum for the case beyond 32 bits does not wrap in the test itself.
    uint64_t offset = 0;
    for (uint32_t f = 0; f < c.sizes.size(); ++f) {
      // A member past the output gets no CRC: there are no bytes to compute it from, and reading
      // them would run past the vector.
      const bool inside = offset + c.sizes[f] <= data.size();
      if (c.fileCrcs && inside) {
        hand.files[f].crcDefined = 1;
        hand.files[f].crc = tools::writerCrc(data.data() + offset, c.sizes[f]) ^
                            (c.damagedFile == static_cast<int>(f) ? 0x100u : 0u);
      }
      offset += c.sizes[f];
    }
    const auto [file, rc] = firstFailure(hand);
    EXPECT_EQ(file, c.failingFile) << c.what;
    EXPECT_EQ(rc, c.expected) << c.what;
  }
}

TEST(ExtractFileTest, EmptyFileWithCrcMatchesOnlyZero) {
  HandIndex hand(bytesOf("xyz"), {3, 0});
  hand.files[1].crcDefined = 1;
  MemoryInStream stream(hand.bytes);
  TrackingAllocator alloc;
  buildCrcTable();
  // The CRC-32 of no bytes is 0, so any other stored value has to fail although there is nothing
  // to compare.
  hand.files[1].crc = 0;
  EXPECT_EQ(hand.extract(1, stream, alloc), RES_OK);
  hand.files[1].crc = 1;
  EXPECT_EQ(hand.extract(1, stream, alloc), RES_FAIL);
}

TEST(ExtractFileTest, BlockWithoutPackedStreamIsUnsupportedAndNeverIndexesPastTheList) {
  HandIndex hand(bytesOf("xyz"), {3});
  hand.block.packedInputCount = 0;
  hand.block.packedInputs = nullptr;
  MemoryInStream stream(hand.bytes);
  TrackingAllocator alloc;
  buildCrcTable();
  // Standing after the last packed stream...
  hand.blockFirstPack = 1;
  EXPECT_EQ(hand.extract(0, stream, alloc), RES_UNSUPPORTED);
  // ...or in an archive without packed streams at all.
  hand.blockFirstPack = 0;
  hand.index.catalogue.packedCount = 0;
  hand.index.catalogue.packedSizes = nullptr;
  hand.index.packOffsets = nullptr;
  EXPECT_EQ(hand.extract(0, stream, alloc), RES_UNSUPPORTED);
  // Neither call reached the stream: the block is refused before its position is looked up.
  EXPECT_EQ(stream.seekCount(), 0u);
  EXPECT_EQ(stream.readCount(), 0u);
}

TEST(ExtractFileTest, ManyFilesOfOneBlockGetTheirOwnBytes) {
  // Offsets come from a table built once per decode; each file must still get
  // exactly its own bytes, whatever the sizes around it.
  std::vector<tools::WriterEntry> entries;
  std::vector<std::vector<uint8_t>> contents;
  tools::TestWriterOptions options;
  options.method = tools::WriterMethod::copy;
  for (uint32_t i = 0; i < 300; ++i) {
    // Every seventh file is empty; the others have 1 to 50 bytes, for example 2 for file 1 and 50
    // for file 99. Neighbouring files are filled with different values, so bytes taken from the
    // file next door would show.
    std::vector<uint8_t> data(i % 7 == 0 ? 0 : i % 50 + 1, static_cast<uint8_t>(i));
    entries.push_back(tools::fileEntry(numbered("f", i), data));
    // Files 0, 14, 28 and so on are empty members inside the block; the empty files between them,
    // such as 7 and 21, are written without this quirk.
    if (i % 14 == 0) options.entryQuirks[entries.back().name].emptyAsMember = true;
    contents.push_back(data);
  }
  Extraction x(tools::writeArchive(entries, options));
  for (uint32_t f = 0; f < entries.size(); ++f) {
    ASSERT_EQ(x.extract(f), RES_OK) << f;
    EXPECT_EQ(x.member(), contents[f]) << f;
  }
}

}  // namespace
}  // namespace ykdec
