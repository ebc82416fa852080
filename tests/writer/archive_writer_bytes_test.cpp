// archive_writer_bytes_test.cpp: what writeArchive emits, checked on its bytes: the
// streams-info example of the format byte for byte, where each part of an archive lands,
// the member CRC rule for one-member blocks, packed headers of several levels, and the
// failure paths of writeArchiveTo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"
#include "writer/header_builder.h"
#include "writer/header_encoding.h"

namespace ykdec::tools {
namespace {

using Bytes = std::vector<uint8_t>;

// Compares what the writer emits with expected bytes spelled out by hand, which catches encoding
// changes that reading an archive back could miss. Some tests pass a HeaderBuilder straight to the
// section writers and match the end of the section or a run inside it. Others build whole archives
// and use the ArchiveLayout filled in by writeArchive to find the header, the blocks and the
// nested header levels. The last ones supply entries through source callbacks and watch for
// failures, call counts and progress.
uint64_t le64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// Reads eight bytes through le64 and keeps the low four, so at + 8 must lie within b even though
// the field is only four bytes long.
uint32_t le32(const Bytes& b, size_t at) { return static_cast<uint32_t>(le64(b, at) & 0xFFFFFFFFu); }

Bytes crcBytes(uint32_t crc) { return HeaderBuilder().u32(crc).take(); }

// The match may start anywhere, so a needle needs enough surrounding bytes to be found only in the
// place that is meant.
bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Nothing is checked here: at + size must not pass the end of b.
Bytes slice(const Bytes& b, uint64_t at, uint64_t size) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + size));
}

TEST(StreamsInfoBytes, MatchesTheWorkedExampleOfOneRcmBlockWithTwoFiles) {
  // One RCM block, output 100 bytes holding files of 40 and 60 bytes, packed into one
  // stream of 10 bytes at data offset 0.
  BlockRecord block;
  block.method = WriterMethod::rcm;
  block.props = {0x5D, 0x00, 0x00, 0x01, 0x00};
  block.packedSize = 10;
  block.outputSize = 100;
  block.crcDefined = true;
  block.crc = 0x44332211;
  // The two sizes add up to outputSize, which lets the writer leave out the last one.
  block.memberSizes = {40, 60};
  block.memberCrcDefined = {true, true};
  block.memberCrcs = {0xA1A2A3A4, 0xB1B2B3B4};
  HeaderBuilder h;
  writeStreamsInfo(h, 0, {block}, TestWriterOptions{}, true);

  Bytes expected{0x06, 0x00, 0x01, 0x09, 0x0A, 0x00,
                 0x07, 0x0B, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01, 0x01, 0x05};
  // The property bytes go in unchanged, right after their count of 5.
  expected.insert(expected.end(), block.props.begin(), block.props.end());
  // 0x64 is the output size 100; the CRC 0x44332211 is stored low byte first.
  expected.insert(expected.end(), {0x0C, 0x64, 0x0A, 0x01, 0x11, 0x22, 0x33, 0x44, 0x00});
  // Only the first member size is listed, 0x28 for 40. The second is what remains of the block's
  // 100 bytes, 60.
  expected.insert(expected.end(), {0x08, 0x0D, 0x02, 0x09, 0x28, 0x0A, 0x01,
                                   0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1, 0x00});
  expected.push_back(0x00);
  EXPECT_EQ(h.take(), expected);
}

/// The three entries of the metadata document's example: a directory, a file and a link.
std::vector<WriterEntry> metadataExampleEntries() {
  WriterEntry bin = dirEntry("bin");
  bin.mode = 0755;
  bin.mtime = EntryTime{1700000000, 0};
  WriterEntry run = fileEntry("bin/run", "#!/bin/sh\n");
  run.mode = 0755;
  // Half a second is 500000000 ns, or 0x1DCD6500, stored low byte first at the end of this entry's
  // time. The link below gets no time, which forces a vector of defined entries.
  run.mtime = EntryTime{1700000000, 500000000};
  WriterEntry sh = fileEntry("bin/sh", "run");
  sh.mode = 0777;
  sh.isLink = true;
  return {bin, run, sh};
}

TEST(MetadataBytes, MatchTheDocumentedExampleAndFollowTheNames) {
  HeaderBuilder h;
  writeFilesSection(h, metadataExampleEntries(), {}, TestWriterOptions{});
  // A vector has one bit per entry, starting at the top bit: 0xC0 marks bin and bin/run, 0x20
  // marks bin/sh alone. The size 26 counts the flag byte, the vector byte and two times of 12
  // bytes, eight for the seconds and four for the nanoseconds.
  const Bytes metadata{
      0xE0, 0x01, 0x4B, 0x59, 0x1A, 0x00, 0xC0,                    // ID_YK_MTIME, 26, vector
      0x00, 0xF1, 0x53, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // bin
      0x00, 0xF1, 0x53, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x65, 0xCD, 0x1D,  // bin/run
      0xE0, 0x02, 0x4B, 0x59, 0x0D, 0x01,                          // ID_YK_MODE, 13, all
      0xED, 0x01, 0x00, 0x00, 0xED, 0x01, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x00,
      0xE0, 0x03, 0x4B, 0x59, 0x02, 0x00, 0x20,                    // ID_YK_LINK, 2, vector
      0x00};                                                       // the section's ID_END
  const Bytes& section = h.data();
  // Must hold before the tail is cut, or end() minus the length would point before the start of
  // the section.
  ASSERT_GE(section.size(), metadata.size());
  EXPECT_EQ(Bytes(section.end() - static_cast<std::ptrdiff_t>(metadata.size()), section.end()),
            metadata);
  // Right before them: the names, ending in bin/sh's zero unit.
  const Bytes namesEnd{'s', 0, 'h', 0, 0, 0};
  // The 6 is the length of namesEnd, three units of two bytes each.
  EXPECT_TRUE(std::equal(namesEnd.begin(), namesEnd.end(),
                         section.end() - static_cast<std::ptrdiff_t>(metadata.size() + 6)));
}

TEST(MetadataBytes, OwnersAndHardLinksMatchTheDocumentedExample) {
  std::vector<WriterEntry> entries = metadataExampleEntries();
  entries[0].owner = EntryOwner{0, 0, "root", "root"};
  entries[1].owner = EntryOwner{1000, 100, "yk", "users"};
  entries[2].owner = EntryOwner{0, 0, "root", "root"};
  HeaderBuilder owners;
  writeFilesSection(owners, entries, {}, TestWriterOptions{});
  const Bytes root{0x00, 0x00, 0x04, 'r', 'o', 'o', 't', 0x04, 'r', 'o', 'o', 't'};
  // 37 is the flag byte plus three owner records of 12 bytes each.
  Bytes expected{0xE0, 0x04, 0x4B, 0x59, 0x25, 0x01};  // ID_YK_OWNER, 37, all defined
  expected.insert(expected.end(), root.begin(), root.end());
  // 1000 is 0x3E8 and needs two bytes: the top bit of 0x83 says that one more byte follows, and
  // its low bits hold the 3. 100 fits in the single byte 0x64.
  expected.insert(expected.end(), {0x83, 0xE8, 0x64, 0x02, 'y', 'k', 0x05, 'u', 's', 'e', 'r', 's'});
  expected.insert(expected.end(), root.begin(), root.end());
  expected.push_back(0x00);  // the section's ID_END
  const Bytes& section = owners.data();
  ASSERT_GE(section.size(), expected.size());
  EXPECT_EQ(Bytes(section.end() - static_cast<std::ptrdiff_t>(expected.size()), section.end()),
            expected);

  WriterEntry run2 = fileEntry("bin/run2", "");
  run2.hardLinkTo = 1;
  entries.push_back(run2);
  HeaderBuilder links;
  writeFilesSection(links, entries, {}, TestWriterOptions{});
  // The vector 0x10 marks the fourth entry, run2. The 1 after it is the index of bin/run, and the
  // closing zero ends the section.
  EXPECT_TRUE(contains(links.data(), {0xE0, 0x05, 0x4B, 0x59, 0x03, 0x00, 0x10, 0x01, 0x00}));
}

TEST(MetadataBytes, OnlyPropertiesWithAValueAreWrittenAndAllDefinedIsOneByte) {
  std::vector<WriterEntry> entries{fileEntry("a", "x"), fileEntry("b", "y")};
  HeaderBuilder plain;
  writeFilesSection(plain, entries, {}, TestWriterOptions{});
  entries[0].mode = 0644;
  entries[1].mode = 04750;
  HeaderBuilder modes;
  writeFilesSection(modes, entries, {}, TestWriterOptions{});
  // The section with modes must equal the plain one with the mode property put in before the end
  // byte, so no empty property for times, owners or links can slip in.
  Bytes expected = plain.data();
  expected.pop_back();  // ID_END
  // 0644 is 0x1A4 and 04750 is 0x9E8, so the bits above the nine permission bits are kept. The
  // size 9 is the flag byte plus two modes of four bytes.
  expected.insert(expected.end(), {0xE0, 0x02, 0x4B, 0x59, 0x09, 0x01, 0xA4, 0x01, 0x00, 0x00,
                                   0xE8, 0x09, 0x00, 0x00, 0x00});
  EXPECT_EQ(modes.data(), expected);
  // A time before 1970 is a negative count of seconds, in two's complement.
  entries[0].mode.reset();
  entries[1].mode.reset();
  // This is one nanosecond before 1970, because the nanoseconds count forward from second -1. The
  // seconds become eight 0xFF bytes, followed by 999999999, or 0x3B9AC9FF, low byte first. The
  // vector 0x40 marks the second entry only.
  entries[1].mtime = EntryTime{-1, 999999999};
  HeaderBuilder times;
  writeFilesSection(times, entries, {}, TestWriterOptions{});
  EXPECT_TRUE(contains(times.data(), {0xE0, 0x01, 0x4B, 0x59, 0x0E, 0x00, 0x40, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x9A, 0x3B, 0x00}));
}

// With metadata, every block's largest distance follows the entry properties: the
// documented example of a Copy block and an RCM block reaching 300 bytes back.
TEST(MetadataBytes, MaxDistancesMatchTheDocumentedExample) {
  std::vector<BlockRecord> blocks(2);
  blocks[1].method = WriterMethod::rcm;
  blocks[1].maxDistance = 300;
  std::vector<WriterEntry> entries{fileEntry("a", "x"), fileEntry("b", "y")};
  HeaderBuilder without;
  writeFilesSection(without, entries, blocks, TestWriterOptions{});
  // A single mode counts as metadata and brings in the distances; the same blocks written without
  // it must not have them.
  entries[0].mode = 0644;
  HeaderBuilder with;
  writeFilesSection(with, entries, blocks, TestWriterOptions{});
  // 300 is 0x12C and is written as 0x81 0x2C. The size 4 counts the flag byte, the 0 of the first
  // block and these two bytes.
  const Bytes distances{0xE0, 0x06, 0x4B, 0x59, 0x04, 0x01, 0x00, 0x81, 0x2C, 0x00};
  EXPECT_FALSE(contains(without.data(), {0xE0, 0x06, 0x4B, 0x59}));
  ASSERT_GE(with.size(), distances.size());
  EXPECT_EQ(
      Bytes(with.data().end() - static_cast<std::ptrdiff_t>(distances.size()), with.data().end()),
      distances);
}

TEST(ArchiveBytes, SignatureHeaderPointsAtTheHeaderAndCopyStreamsHoldTheData) {
  const std::vector<WriterEntry> entries{fileEntry("a", "alpha"), fileEntry("b", "bravo!")};
  TestWriterOptions options;
  options.method = WriterMethod::copy;
  options.layout = BlockLayout::blockPerFile;
  options.dataGap = 3;
  ArchiveLayout layout;
  const Bytes archive = writeArchive(entries, options, &layout);

  // The header's offset is counted from the end of the 32-byte signature header, so 32 is added
  // wherever it is turned into a position in the archive.
  ASSERT_EQ(le64(archive, 12), layout.catalogueOffset);
  ASSERT_EQ(le64(archive, 20), layout.catalogueSize);
  ASSERT_EQ(32 + layout.catalogueOffset + layout.catalogueSize, archive.size());
  const Bytes header = slice(archive, 32 + layout.catalogueOffset, layout.catalogueSize);
  EXPECT_EQ(le32(archive, 28), writerCrc(header));
  // These 20 bytes hold the header's offset, size and CRC, so the CRC at 28 has to be final before
  // this one is computed.
  EXPECT_EQ(le32(archive, 8), writerCrc(archive.data() + 12, 20));
  EXPECT_EQ(header, layout.plainHeader);
  // ID_HEADER, ID_MAIN_STREAMS, ID_PACK_INFO with the gap as data offset and two streams.
  EXPECT_EQ(slice(header, 0, 6), (Bytes{0x01, 0x04, 0x06, 0x03, 0x02, 0x09}));

  // The gap of 3 moves the first stream from 32 to 35, and the five bytes of "alpha" put the
  // second at 40.
  ASSERT_EQ(layout.blockPackedOffsets, (std::vector<uint64_t>{35, 40}));
  EXPECT_EQ(slice(archive, 35, 5), Bytes(entries[0].data));
  EXPECT_EQ(slice(archive, 40, 6), Bytes(entries[1].data));
}

// A member alone in its block has the same bytes as the block, so the block's CRC covers it and
// the member list need not repeat it.
TEST(ArchiveBytes, MemberCrcListLeavesOutLoneMembersOfBlocksWithACrc) {
  const std::vector<WriterEntry> entries{fileEntry("a", "alpha"), fileEntry("b", "bravo")};
  TestWriterOptions options;
  options.method = WriterMethod::copy;
  options.layout = BlockLayout::blockPerFile;
  ArchiveLayout layout;
  (void)writeArchive(entries, options, &layout);
  // Members section: no counts (one each), a CRC list over no items, end; streams end.
  EXPECT_TRUE(contains(layout.plainHeader, {0x08, 0x0A, 0x01, 0x00, 0x00, 0x05}));

  // Without block CRCs nothing else covers the members, so both values must come back into the
  // list.
  options.blockCrcs = false;
  (void)writeArchive(entries, options, &layout);
  Bytes members{0x08, 0x0A, 0x01};
  for (const WriterEntry& e : entries) {
    const Bytes crc = crcBytes(writerCrc(e.data));
    members.insert(members.end(), crc.begin(), crc.end());
  }
  // These closing bytes pin the end of the list: a further CRC after the second would break the
  // match.
  members.insert(members.end(), {0x00, 0x00, 0x05});
  EXPECT_TRUE(contains(layout.plainHeader, members));
}

TEST(ArchiveBytes, FilesSectionFlagsDirectoriesEmptyFilesAndZeroSizeMembers) {
  const std::vector<WriterEntry> entries{dirEntry("d"), fileEntry("e", ""), fileEntry("z", ""),
                                         fileEntry("f", "x")};
  TestWriterOptions options;
  // z is as empty as e, but is stored as a member of size 0 and so is not flagged as an empty
  // stream. The second vector has bits only for the flagged entries d and e, which is why 01 gives
  // 0x40.
  options.entryQuirks["z"].emptyAsMember = true;
  options.method = WriterMethod::copy;
  ArchiveLayout layout;
  (void)writeArchive(entries, options, &layout);
  // Four entries; empty streams 1,1,0,0; of those the second is an empty file.
  EXPECT_TRUE(contains(layout.plainHeader, {0x05, 0x04, 0x0E, 0x01, 0xC0, 0x0F, 0x01, 0x40}));
  // Two members in the solid block, the first of size 0.
  EXPECT_TRUE(contains(layout.plainHeader, {0x08, 0x0D, 0x02, 0x09, 0x00}));
}

TEST(ArchiveBytes, PackedHeaderLevelsNestInnermostFirst) {
  const std::vector<WriterEntry> entries{fileEntry("a", "alpha")};
  TestWriterOptions options;
  options.method = WriterMethod::copy;
  options.packedHeader = true;
  // Copy leaves each level's bytes as they are, so the slices below can be compared without
  // unpacking.
  options.headerMethod = WriterMethod::copy;
  options.headerPackLevels = 2;
  ArchiveLayout layout;
  const Bytes archive = writeArchive(entries, options, &layout);
  ASSERT_EQ(layout.headerPackedOffsets.size(), 2u);

  // Level 1 stores the plain header; level 2 stores level 1's announcement.
  const Bytes level1 = slice(archive, layout.headerPackedOffsets[0], layout.headerPackedSizes[0]);
  EXPECT_EQ(level1, layout.plainHeader);
  const Bytes level2 = slice(archive, layout.headerPackedOffsets[1], layout.headerPackedSizes[1]);
  ASSERT_FALSE(level2.empty());
  EXPECT_EQ(level2[0], 0x17);
  const Bytes outer = slice(archive, 32 + layout.catalogueOffset, layout.catalogueSize);
  EXPECT_EQ(outer[0], 0x17);
  // Each announcement's data offset is its stream's place after the signature header.
  EXPECT_EQ(slice(outer, 1, 3), (Bytes{0x06, static_cast<uint8_t>(layout.headerPackedOffsets[1] - 32), 0x01}));
  // The outer announcement leads to level 2, and level 2 to level 1. Comparing the offset as one
  // byte works only below 128, which this tiny archive keeps to; larger numbers take more bytes.
  EXPECT_EQ(slice(level2, 1, 3), (Bytes{0x06, static_cast<uint8_t>(layout.headerPackedOffsets[0] - 32), 0x01}));
}

TEST(ArchiveBytes, EmptyArchiveWithoutHeaderAndRecomputedCrcs) {
  TestWriterOptions options;
  options.omitHeaderWhenEmpty = true;
  options.versionMinor = 9;
  const Bytes empty = writeArchive({}, options);
  // Only the signature header is left, with a header size of 0 and the minor version in byte 7.
  ASSERT_EQ(empty.size(), 32u);
  EXPECT_EQ(le64(empty, 20), 0u);
  EXPECT_EQ(empty[7], 9);

  Bytes archive = writeArchive({fileEntry("a", "alpha")}, TestWriterOptions{});
  const size_t last = archive.size() - 1;
  archive[last] ^= 0x55;
  // The size stays the same, so the header range now stops one byte before the end of the archive,
  // and the check below allows for less than the full size. Lowering just the low byte of the
  // offset needs that byte to be nonzero.
  archive[12] -= 1;  // the header now starts one byte earlier
  recomputeArchiveCrcs(archive);
  const uint64_t offset = le64(archive, 12);
  const uint64_t size = le64(archive, 20);
  ASSERT_LE(32 + offset + size, archive.size());
  EXPECT_EQ(le32(archive, 28), writerCrc(archive.data() + 32 + offset, size));
  EXPECT_EQ(le32(archive, 8), writerCrc(archive.data() + 12, 20));
}

TEST(ArchiveSinkPaths, SourceFailureOrWrongSizeFailsTheWrite) {
  struct Case {
    const char* what;
    bool result;
    size_t appended;
  };
  // The entry promises 4 bytes. The first case appends exactly 4, so only its false result can
  // fail the write; the others report success with one byte too few or too many.
  const Case cases[] = {{"source reports failure", false, 4}, {"source short", true, 3},
                        {"source long", true, 5}};
  for (const Case& c : cases) {
    WriterEntry entry;
    entry.name = "s";
    entry.sourceSize = 4;
    entry.source = [&c](Bytes& out) {
      out.insert(out.end(), c.appended, 0x42);
      return c.result;
    };
    Bytes archive;
    VectorSink sink(archive);
    EXPECT_FALSE(writeArchiveTo({entry}, TestWriterOptions{}, sink)) << c.what;
    // writeArchive has no result flag here; an empty vector stands for the same failure.
    EXPECT_TRUE(writeArchive({entry}, TestWriterOptions{}).empty()) << c.what;
  }
}

TEST(ArchiveSinkPaths, SourcedEntriesGiveTheSameArchiveAsHeldData) {
  std::vector<WriterEntry> held{fileEntry("a", "alpha alpha alpha"), fileEntry("b", "bravo")};
  std::vector<WriterEntry> sourced = held;
  int calls = 0;
  for (WriterEntry& e : sourced) {
    // Copied before the entry is cleared and then captured by value, so the source keeps its own
    // bytes and the archives can match only if the writer uses it.
    const Bytes data = e.data;
    e.data.clear();
    e.sourceSize = data.size();
    e.source = [data, &calls](Bytes& out) {
      ++calls;
      out.insert(out.end(), data.begin(), data.end());
      return true;
    };
  }
  EXPECT_EQ(writeArchive(sourced, TestWriterOptions{}), writeArchive(held, TestWriterOptions{}));
  // One call per entry: a source must not be run twice, for instance once for the CRC and again
  // for packing.
  EXPECT_EQ(calls, 2);
}

TEST(ArchiveSinkPaths, ProgressEndsAtTheTotal) {
  std::vector<WriterEntry> entries{fileEntry("a", std::string(1001, 'a')),
                                   fileEntry("b", std::string(10, 'b'))};
  TestWriterOptions options;
  options.layout = BlockLayout::blockPerFile;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  options.progress = [&calls](uint64_t done, uint64_t total) { calls.emplace_back(done, total); };
  (void)writeArchive(entries, options);
  ASSERT_FALSE(calls.empty());
  // Pairs compare by done first, so sorted means that progress never goes back; repeated values
  // are allowed.
  EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
  // 1001 + 10 bytes of input, so the total counts unpacked bytes over both blocks.
  EXPECT_EQ(calls.back(), (std::pair<uint64_t, uint64_t>{1011, 1011}));
}

}  // namespace
}  // namespace ykdec::tools
