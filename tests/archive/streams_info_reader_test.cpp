// streams_info_reader_test.cpp: the streams info (packed streams, blocks,
// coders, members) lands in the catalogue as laid out, inconsistent blocks
// and member sections are refused without reading or writing past an array,
// and hostile counts are refused before they can size a large allocation.
#include "archive/streams_info_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec {
namespace {

// One parse of a streams info over an exact-size copy of `bytes`, with every
// output released (and checked for leaks) at the end.
struct StreamsParse {
  // The cursor points into this object's own `bytes`, so the buffer has to outlive the parse and
  // stay where it is. A test that edits `bytes` afterwards must build the cursor again.
  explicit StreamsParse(std::vector<uint8_t> b) : bytes(std::move(b)) {
    catalogueReset(catalogue);
    memberListReset(members);
    cursor = HeaderCursor{bytes.data(), static_cast<uint32_t>(bytes.size())};
  }
  // Runs after refused parses too, so whatever a failed parse leaves in the catalogue and the
  // member list must still be releasable. Each structure goes back to the allocator that `run`
  // passed for it, and the counters are read only after both releases.
  ~StreamsParse() {
    catalogueRelease(catalogue, alloc);
    memberListRelease(members, tempAlloc);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(tempAlloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.badFrees() + tempAlloc.badFrees(), 0u);
  }
  // Advances `cursor` through the input, so one object serves one parse; tests read
  // `cursor.remaining` afterwards to see whether everything was consumed.
  ResultCode run() {
    return parseStreamsInfo(cursor, dataOffset, catalogue, members, alloc, tempAlloc);
  }
  // The braces pick vector's iterator-range constructor, because pointers do not convert to
  // elements. With no members the range is null to null plus zero, which gives an empty vector.
  std::vector<uint32_t> sizes() const {
    return {members.memberSizes, members.memberSizes + members.memberTotal};
  }
  std::vector<uint8_t> crcDefined() const {
    return {members.memberCrcDefined, members.memberCrcDefined + members.memberTotal};
  }

  std::vector<uint8_t> bytes;
  HeaderCursor cursor{};
  test::TrackingAllocator alloc;
  test::TrackingAllocator tempAlloc;
  Catalogue catalogue{};
  // A marker no test input encodes as an offset, so a test can tell "left untouched" from "set to
  // 0".
  uint32_t dataOffset = 0xDEAD;
  MemberList members{};
};

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A blocks section of Copy-method blocks (flag 01, id 00) with these outputs.
std::vector<uint8_t> copyBlocks(const std::vector<uint8_t>& outSizes) {
  // The block count is written as a single byte, and so is each output size below, so both must
  // stay under 128 to be read as one-byte numbers. Outputs {7, 9} give 07 0B 02 00, 01 01 00
  // twice, 0C 07 09, 00.
  std::vector<uint8_t> b = {0x07, 0x0B, static_cast<uint8_t>(outSizes.size()), 0x00};
  for (size_t i = 0; i < outSizes.size(); ++i) b.insert(b.end(), {0x01, 0x01, 0x00});
  b.push_back(0x0C);
  b.insert(b.end(), outSizes.begin(), outSizes.end());
  // The section's end marker comes last on purpose: tests pop this byte to append a CRC list, then
  // write the end marker again.
  b.push_back(0x00);
  return b;
}

// One packed stream at offset 0. The 0x0A here is the stream's size, 10, because it follows the
// size property 0x09; elsewhere the same byte introduces a CRC list.
const std::vector<uint8_t> PACK_ONE = {0x06, 0x00, 0x01, 0x09, 0x0A, 0x00};

TEST(ParseStreamsInfo, EndAloneChangesNothing) {
  StreamsParse p({0x00});
  ASSERT_EQ(p.run(), RES_OK);
  EXPECT_EQ(p.dataOffset, 0xDEADu);
  EXPECT_EQ(p.catalogue.packedCount, 0u);
  EXPECT_EQ(p.alloc.allocations() + p.tempAlloc.allocations(), 0u);
}

TEST(ParseStreamsInfo, UnexpectedSectionIdIsAFailure) {
  const std::vector<std::vector<uint8_t>> cases = {
      {0x05}, {0xF1, 0x06, 0, 0, 0, 0x00}, {0x09, 0x00}};
  // The second case encodes 2^32 + 6. Its low 32 bits equal the packed streams id, so it is
  // refused only if the id is compared at full width. The third is an id that is valid inside a
  // section but not at this level.
  for (const auto& bytes : cases) {
    StreamsParse p(bytes);
    EXPECT_EQ(p.run(), RES_FAIL);
  }
  // 0x80 0x06 is a two-byte spelling of 6. Ids are read as variable-length numbers, so the longer
  // form still opens the packed streams section.
  StreamsParse padded({0x80, 0x06, 0x00, 0x01, 0x09, 0x0A, 0x00, 0x00});
  EXPECT_EQ(padded.run(), RES_OK);
  EXPECT_EQ(padded.catalogue.packedCount, 1u);
}

TEST(ParsePackedStreams, ReadsOffsetSizesAndDefaultsTheCrcs) {
  StreamsParse p(cat({PACK_ONE, {0x00}}));
  ASSERT_EQ(p.run(), RES_OK);
  EXPECT_EQ(p.dataOffset, 0u);
  ASSERT_EQ(p.catalogue.packedCount, 1u);
  EXPECT_EQ(p.catalogue.packedSizes[0], 10u);
  // With no CRC list in the input, both arrays must still exist and hold zeros.
  EXPECT_EQ(p.catalogue.packedCrcDefined[0], 0);
  EXPECT_EQ(p.catalogue.packedCrcs[0], 0u);

  // Low 32 bits of 2^32 + 5, an unknown property before ID_SIZE, and a CRC list.
  StreamsParse wide({0x06, 0xF1, 5, 0, 0, 0, 0x02, 0x1E, 0x01, 0xAA, 0x09, 0xF1, 5, 0, 0, 0,
                     0x03, 0x0A, 0x00, 0x40, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00});
  ASSERT_EQ(wide.run(), RES_OK);
  EXPECT_EQ(wide.dataOffset, 5u);
  EXPECT_EQ(wide.catalogue.packedSizes[0], 5u);
  EXPECT_EQ(wide.catalogue.packedSizes[1], 3u);
  // The definedness bits run from the highest bit down: 0x40 is 01000000, so stream 0 has no CRC
  // and stream 1 has one. Only that one CRC is stored, low byte first.
  EXPECT_EQ(wide.catalogue.packedCrcDefined[0], 0);
  EXPECT_EQ(wide.catalogue.packedCrcDefined[1], 1);
  EXPECT_EQ(wide.catalogue.packedCrcs[1], 0x12345678u);

  // The section ends without the size property, so the one announced stream has no size.
  StreamsParse noSize({0x06, 0x00, 0x01, 0x00});
  EXPECT_EQ(noSize.run(), RES_BAD_ARCHIVE);
}

// One well-formed block record and what the parser should make of it. The id length and property
// size are those of the first coder; the link and packed input fields are for the whole block.
struct CoderCase {
  const char* what;
  std::vector<uint8_t> record;  // block record after ID_BLOCK, count 1, external byte
  // Output streams summed over all coders, because the size list holds one entry per output rather
  // than one per block.
  uint8_t outSizeCount;
  uint32_t idLength;
  uint32_t propsSize;
  uint32_t linkCount;
  std::vector<uint32_t> packedInputs;
};

TEST(ParseBlock, CoderRecordsAndStreamNumbering) {
  // In a coder's flag byte the low four bits give the id length, 0x10 adds stream counts, 0x20
  // adds properties and 0x80 announces an alternative record. Alternatives are consumed but not
  // kept: the chained case names 5 inputs and 5 outputs in its second record, yet the block still
  // has one input.
  const CoderCase cases[] = {
      {"copy coder", {0x01, 0x01, 0x00}, 1, 1, 0, 0, {0}},
      {"rcm with properties", {0x01, 0x23, 0x03, 0x01, 0x01, 0x05, 1, 2, 3, 4, 5}, 1, 3, 5, 0, {0}},
      {"bit 6 is ignored", {0x01, 0x41, 0x00}, 1, 1, 0, 0, {0}},
      {"alternative record", {0x01, 0x81, 0x00, 0x01, 0x07}, 1, 1, 0, 0, {0}},
      {"chained alternatives",
       {0x01, 0x81, 0x00, 0xB2, 0x07, 0x08, 0x05, 0x05, 0x01, 0xEE, 0x20, 0x00},
       1, 1, 0, 0, {0}},
      {"two coders joined by a link",
       {0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01}, 2, 1, 0, 1, {1}},
      {"two inputs read their indices",
       {0x01, 0x11, 0x00, 0x02, 0x01, 0x01, 0x00}, 1, 1, 0, 0, {1, 0}},
  };
  for (const CoderCase& tc : cases) {
    std::vector<uint8_t> bytes = {0x07, 0x0B, 0x01, 0x00};
    bytes.insert(bytes.end(), tc.record.begin(), tc.record.end());
    bytes.push_back(0x0C);
    // Sizes count up from 40 so that each output can be told apart when the block's final output
    // is checked.
    for (uint8_t i = 0; i < tc.outSizeCount; ++i) bytes.push_back(static_cast<uint8_t>(40 + i));
    bytes.insert(bytes.end(), {0x00, 0x00});
    StreamsParse p(bytes);
    ASSERT_EQ(p.run(), RES_OK) << tc.what;
    // Nothing may be left over, which shows that skipped alternatives were stepped over by their
    // full length.
    EXPECT_EQ(p.cursor.remaining, 0u) << tc.what;
    const Block& b = p.catalogue.blocks[0];
    EXPECT_EQ(b.coders[0].method.length, tc.idLength) << tc.what;
    EXPECT_EQ(b.coders[0].props.size, tc.propsSize) << tc.what;
    EXPECT_EQ(b.linkCount, tc.linkCount) << tc.what;
    ASSERT_EQ(b.packedInputCount, tc.packedInputs.size()) << tc.what;
    // A single free input is worked out, not read: in the linked case the link ties input 0 to
    // output 1, leaving input 1. With two free inputs the indices come from the record, in its
    // order, hence {1, 0}.
    EXPECT_EQ(std::vector<uint32_t>(b.packedInputs, b.packedInputs + b.packedInputCount),
              tc.packedInputs)
        << tc.what;
    // A block's size is that of the output no link uses. In the linked case output 1 feeds input
    // 0, so output 0 with size 40 remains, not the 41 of output 1.
    EXPECT_EQ(blockOutputSize(b), 40u) << tc.what;
  }
}

TEST(ParseBlock, RefusesInconsistentStreamTotals) {
  const std::vector<std::vector<uint8_t>> records = {
      {0x00},                    // no coder, so no output
      {0x01, 0x10, 0x00, 0x00},  // a coder with no input and no output
      // Two outputs need one link, but there are no inputs to link to.
      {0x01, 0x10, 0x00, 0x02, 0x00, 0x00},
  };
  // A block needs one link fewer than it has outputs, and its packed inputs are the inputs left
  // after the links. Each record makes one of these subtractions go below zero.
  for (const auto& record : records) {
    std::vector<uint8_t> bytes = {0x07, 0x0B, 0x01, 0x00};
    bytes.insert(bytes.end(), record.begin(), record.end());
    bytes.insert(bytes.end(), {0x0C, 0x05, 0x00, 0x00});
    StreamsParse p(bytes);
    EXPECT_EQ(p.run(), RES_BAD_ARCHIVE);
  }
}

TEST(ParseBlocks, BlockCrcsAndMissingSections) {
  StreamsParse p(cat({copyBlocks({7, 9}), {}}));
  p.bytes.pop_back();  // reopen the section for a CRC list
  p.bytes.insert(p.bytes.end(), {0x0A, 0x00, 0x40, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00});
  // The insert may have moved the buffer and has changed its length, so the cursor from the
  // constructor no longer matches.
  p.cursor = HeaderCursor{p.bytes.data(), static_cast<uint32_t>(p.bytes.size())};
  ASSERT_EQ(p.run(), RES_OK);
  EXPECT_EQ(p.catalogue.blocks[0].crcDefined, 0u);
  EXPECT_EQ(p.catalogue.blocks[1].crcDefined, 1u);
  EXPECT_EQ(p.catalogue.blocks[1].crc, 0x44332211u);
  EXPECT_EQ(p.members.memberTotal, 0u);  // no members section
  // Without a members section a block has no members, while a section that is present but empty
  // gives each block one, as `plain` shows in the next test.
  EXPECT_EQ(p.catalogue.blocks[0].memberCount, 0u);

  const std::vector<std::vector<uint8_t>> bad = {
      {0x07, 0x00},                                   // ID_END before ID_BLOCK
      {0x07, 0x0B, 0x01, 0x01, 0x01, 0x01, 0x00},     // external byte 1
      {0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00},  // no ID_BLOCK_OUT_SIZES
  };
  for (const auto& bytes : bad) {
    StreamsParse q(bytes);
    EXPECT_EQ(q.run(), RES_BAD_ARCHIVE);
  }
}

TEST(ParseMembers, SizesCountsAndCrcs) {
  // No counts: one member per block, each its block's whole output.
  StreamsParse plain(cat({copyBlocks({100, 50}), {0x08, 0x00, 0x00}}));
  ASSERT_EQ(plain.run(), RES_OK);
  EXPECT_EQ(plain.sizes(), (std::vector<uint32_t>{100, 50}));
  EXPECT_EQ(plain.crcDefined(), (std::vector<uint8_t>{0, 0}));

  // Only the first sizes of a block are stored and the last is what remains: 3 members with 10 and
  // 20 stored leave 100 - 30 = 70.
  StreamsParse three(cat({copyBlocks({100}), {0x08, 0x0D, 0x03, 0x09, 0x0A, 0x14, 0x00, 0x00}}));
  ASSERT_EQ(three.run(), RES_OK);
  EXPECT_EQ(three.catalogue.blocks[0].memberCount, 3u);
  EXPECT_EQ(three.sizes(), (std::vector<uint32_t>{10, 20, 70}));

  // Block 0 has one member and a known CRC; block 1 two members; block 2
  // none. The list covers two items and the first member takes the block's.
  std::vector<uint8_t> blocks = copyBlocks({5, 9, 0});
  blocks.pop_back();
  blocks.insert(blocks.end(), {0x0A, 0x00, 0x80, 0xB0, 0xB1, 0xB2, 0xB3, 0x00});
  StreamsParse crcs(cat({blocks,
                         {0x08, 0x0D, 0x01, 0x02, 0x00, 0x09, 0x04, 0x0A, 0x01, 1, 0, 0, 0, 2, 0,
                          0, 0, 0x00, 0x00}}));
  ASSERT_EQ(crcs.run(), RES_OK);
  // The lone member of block 0 takes all 5 bytes with no stored size. Block 1 stores 4 and leaves
  // 9 - 4 = 5. Block 2 adds nothing to the list.
  EXPECT_EQ(crcs.sizes(), (std::vector<uint32_t>{5, 4, 5}));
  EXPECT_EQ(crcs.crcDefined(), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(crcs.members.memberCrcs[0], 0xB3B2B1B0u);
  EXPECT_EQ(crcs.members.memberCrcs[1], 1u);
  EXPECT_EQ(crcs.members.memberCrcs[2], 2u);
}

TEST(ParseMembers, LeftOpenCasesStayInsideTheArrays) {
  // A second CRC list is read again from the first member.
  StreamsParse twice(cat({copyBlocks({8, 8}),
                          {0x08, 0x0A, 0x01, 1, 0, 0, 0, 2, 0, 0, 0, 0x0A, 0x00, 0x40, 9, 0, 0,
                           0, 0x00, 0x00}}));
  ASSERT_EQ(twice.run(), RES_OK);
  // The second list replaces the first completely: its bits 0x40 clear the CRC that member 0 had
  // and give member 1 the value 9 in place of 2.
  EXPECT_EQ(twice.crcDefined(), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(twice.members.memberCrcs[1], 9u);

  // Several members without their sizes cannot be told apart: refused.
  StreamsParse noSizes(cat({copyBlocks({100}), {0x08, 0x0D, 0x02, 0x00, 0x00}}));
  EXPECT_EQ(noSizes.run(), RES_BAD_ARCHIVE);
  // The refusal comes before any member array is allocated.
  EXPECT_EQ(noSizes.tempAlloc.allocations(), 0u);

  // Explicit sizes beyond the block's output wrap the last one; accepted
  // here, refused when the file is extracted.
  StreamsParse wrap(cat({copyBlocks({10}), {0x08, 0x0D, 0x02, 0x09, 0x0C, 0x00, 0x00}}));
  ASSERT_EQ(wrap.run(), RES_OK);
  // 10 - 12 taken modulo 2^32 is 0xFFFFFFFE.
  EXPECT_EQ(wrap.sizes(), (std::vector<uint32_t>{12, 0xFFFFFFFEu}));

  // Members before any block: no member at all.
  StreamsParse early({0x08, 0x00, 0x00});
  ASSERT_EQ(early.run(), RES_OK);
  EXPECT_EQ(early.members.memberTotal, 0u);
  EXPECT_EQ(early.members.memberSizes, nullptr);
}

TEST(ParseStreamsInfo, RepeatedSectionsReplaceTheirArrays) {
  StreamsParse p(cat({PACK_ONE, PACK_ONE, copyBlocks({3}), copyBlocks({4, 5}),
                      {0x08, 0x00, 0x08, 0x00, 0x00}}));
  // Releasing the catalogue frees only the arrays it holds at the end, so the leak check in the
  // destructor also shows that the replaced ones were freed.
  ASSERT_EQ(p.run(), RES_OK);
  EXPECT_EQ(p.catalogue.blockCount, 2u);
  EXPECT_EQ(p.sizes(), (std::vector<uint32_t>{4, 5}));
}

TEST(ParseStreamsInfo, WriterStreamsInfoMatchesTheDocumentedLayout) {
  using namespace tools;
  std::vector<uint8_t> a(40, 'a');
  std::vector<uint8_t> b(60, 'b');
  TestWriterOptions options;
  ArchiveLayout layout;
  const auto archive = writeArchive({fileEntry("a", a), fileEntry("b", b)}, options, &layout);
  ASSERT_FALSE(archive.empty());
  const std::vector<uint8_t>& h = layout.plainHeader;
  // The expected prefix is 49 bytes long, so this keeps both the property slice and the comparison
  // below inside the header.
  ASSERT_GT(h.size(), 50u);
  ASSERT_EQ(layout.blockPackedSizes.size(), 1u);
  const auto packed = static_cast<uint8_t>(layout.blockPackedSizes[0]);
  // Below 128 the packed size takes one byte in the header, which the fixed offsets and the
  // one-byte `packed` rely on.
  ASSERT_LT(layout.blockPackedSizes[0], 128u);
  std::vector<uint8_t> blockCrc(4);
  std::vector<uint8_t> memberCrcs(8);
  // The block's CRC covers both files joined in order; the other two cover one file each.
  const uint32_t crcs[3] = {writerCrc(cat({a, b})), writerCrc(a), writerCrc(b)};
  for (int i = 0; i < 4; ++i) {
    // CRCs are stored low byte first.
    blockCrc[i] = static_cast<uint8_t>(crcs[0] >> (8 * i));
    memberCrcs[i] = static_cast<uint8_t>(crcs[1] >> (8 * i));
    memberCrcs[4 + i] = static_cast<uint8_t>(crcs[2] >> (8 * i));
  }
  // ID_HEADER, ID_MAIN_STREAMS, then the streams info; the five property
  // bytes are the encoder's.
  const std::vector<uint8_t> props(h.begin() + 18, h.begin() + 23);
  // The properties start at 18 because 2 id bytes, 6 bytes of packed streams and 10 bytes of block
  // record come before them. Being copied from the header itself, they are not checked here. 0x64
  // is the block's 100 bytes and 0x28 the first file's 40; the second file's 60 is not stored.
  const std::vector<uint8_t> expected =
      cat({{0x01, 0x04}, {0x06, 0x00, 0x01, 0x09, packed, 0x00},
           {0x07, 0x0B, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01, 0x01, 0x05}, props,
           {0x0C, 0x64, 0x0A, 0x01}, blockCrc, {0x00},
           {0x08, 0x0D, 0x02, 0x09, 0x28, 0x0A, 0x01}, memberCrcs, {0x00}, {0x00}});
  ASSERT_EQ(std::vector<uint8_t>(h.begin(), h.begin() + expected.size()), expected);

  // Skips the two leading ids, since the parser starts at the first section of the streams info.
  StreamsParse p(std::vector<uint8_t>(h.begin() + 2, h.begin() + expected.size()));
  ASSERT_EQ(p.run(), RES_OK);
  EXPECT_EQ(p.cursor.remaining, 0u);
  EXPECT_EQ(p.catalogue.packedSizes[0], packed);
  const Block& block = p.catalogue.blocks[0];
  EXPECT_EQ(block.coders[0].props.size, 5u);
  EXPECT_EQ(blockOutputSize(block), 100u);
  EXPECT_EQ(block.crc, crcs[0]);
  EXPECT_EQ(p.sizes(), (std::vector<uint32_t>{40, 60}));
  EXPECT_EQ(p.members.memberCrcs[0], crcs[1]);
  EXPECT_EQ(p.members.memberCrcs[1], crcs[2]);
}

// Counts near 2^26 announced by a few bytes: each case must fail as the
// reading would once the bytes ran out, without a large allocation.
TEST(HostileCounts, AreRefusedWithLittleMemory) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ResultCode rc;
  };
  // The three top bits of 0xE3 announce three more bytes, and its low bits add 3 * 2^24 to their
  // 2^24 - 1. The next number, E4 00 00 00, is 2^26 and gives RES_UNSUPPORTED in the cases below.
  const std::vector<uint8_t> maxCount = {0xE3, 0xFF, 0xFF, 0xFF};  // 2^26 - 1
  // The cases come in pairs where the code matters: a huge count followed by too few bytes is a
  // bad archive, but if an item that is present already holds an unsupported number, that code
  // must win over the early refusal.
  const Case cases[] = {
      {"packed streams", cat({{0x06, 0x00}, maxCount, {0x09, 0x01, 0x02, 0x00}}), RES_BAD_ARCHIVE},
      {"blocks", cat({{0x07, 0x0B}, maxCount, {0x00, 0x01, 0x01, 0x00}}), RES_BAD_ARCHIVE},
      {"blocks whose records fail otherwise",
       cat({{0x07, 0x0B}, maxCount, {0x00, 0xE4, 0, 0, 0}}), RES_UNSUPPORTED},
      {"coders", cat({{0x07, 0x0B, 0x01, 0x00}, maxCount, {0x01, 0x00}}), RES_BAD_ARCHIVE},
      {"coders whose counts fail first",
       cat({{0x07, 0x0B, 0x01, 0x00}, maxCount, {0x11, 0x00, 0xE4, 0, 0, 0}}), RES_UNSUPPORTED},
      {"links", cat({{0x07, 0x0B, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01}, maxCount, {0x00}}),
       RES_BAD_ARCHIVE},
      {"links whose indices fail first",
       cat({{0x07, 0x0B, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01}, maxCount, {0xE4, 0, 0, 0}}),
       RES_UNSUPPORTED},
      {"packed inputs", cat({{0x07, 0x0B, 0x01, 0x00, 0x01, 0x11, 0x00}, maxCount, {0x01, 0x00}}),
       RES_BAD_ARCHIVE},
      {"coder properties", {0x07, 0x0B, 0x01, 0x00, 0x01, 0x21, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F},
       RES_BAD_ARCHIVE},
      {"member sizes",
       cat({copyBlocks({9}), {0x08, 0x0D}, maxCount, {0x09, 0x01, 0x02, 0x00}}), RES_BAD_ARCHIVE},
      {"member counts over many blocks wrap 32 bits", {}, RES_BAD_ARCHIVE},
  };
  for (const Case& tc : cases) {
    std::vector<uint8_t> bytes = tc.bytes;
    // An empty entry in the table marks the case that is built here.
    if (bytes.empty()) {
      // 70 one-member blocks, each given 2^26 - 1 members: the total passes 2^32.
      std::vector<uint8_t> outs(70, 1);
      bytes = cat({copyBlocks(outs), {0x08, 0x0D}});
      // 70 * (2^26 - 1) is 4697620410, which kept in 32 bits would be 402653114, so the total has
      // to be checked for overflow.
      for (int i = 0; i < 70; ++i) bytes.insert(bytes.end(), maxCount.begin(), maxCount.end());
      bytes.insert(bytes.end(), {0x09, 0x00});
    }
    StreamsParse p(bytes);
    EXPECT_EQ(p.run(), tc.rc) << tc.what;
    // Adds the two peaks even if they fall at different moments, so the limit covers the worst
    // combined use.
    EXPECT_LT(p.alloc.peakBytes() + p.tempAlloc.peakBytes(), 64u * 1024) << tc.what;
  }
}

TEST(ParseStreamsInfo, AllocationFailureAtEveryStepIsReportedAndReleasable) {
  // The input has every section, each with a CRC list, so that as many of the parser's allocations
  // as possible are reached.
  std::vector<uint8_t> blocks = copyBlocks({5, 9, 0});
  blocks.pop_back();
  blocks.insert(blocks.end(), {0x0A, 0x00, 0x80, 0xB0, 0xB1, 0xB2, 0xB3, 0x00});
  const std::vector<uint8_t> bytes =
      cat({{0x06, 0x00, 0x03, 0x09, 0x01, 0x02, 0x03, 0x0A, 0x01, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0,
            0, 0, 0x00},
           blocks,
           {0x08, 0x0D, 0x01, 0x02, 0x00, 0x09, 0x04, 0x0A, 0x01, 1, 0, 0, 0, 2, 0, 0, 0, 0x00,
            0x00}});
  uint64_t total = 0;
  {
    StreamsParse p(bytes);
    ASSERT_EQ(p.run(), RES_OK);
    total = p.alloc.allocations() + p.tempAlloc.allocations();
  }
  // Makes sure the input causes enough allocations for the loop below to be worth running.
  ASSERT_GT(total, 10u);
  // Fail the k-th allocation of either allocator.
  for (int which = 0; which < 2; ++which) {
    // Has no upper bound: once k exceeds the number of allocations made from the chosen allocator,
    // nothing fails, the parse succeeds and the loop ends.
    for (uint64_t k = 1;; ++k) {
      // A fresh object for each k, so its destructor checks that the state left by that particular
      // failure is released without leaks or bad frees.
      StreamsParse p(bytes);
      (which == 0 ? p.alloc : p.tempAlloc).failAt(k);
      const ResultCode rc = p.run();
      if (rc == RES_OK) break;
      EXPECT_EQ(rc, RES_NO_MEMORY) << which << " " << k;
    }
  }
}

}  // namespace
}  // namespace ykdec
