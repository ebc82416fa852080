// Entry metadata: the collector beside the base reader, the decoding of the
// three properties and every refusal.
#include "meta/entry_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec {
namespace {

using test::TrackingAllocator;
using tools::WriterEntry;

// The example of the format notes: bin (dir), bin/run (file), bin/sh -> run.
std::vector<WriterEntry> exampleEntries() {
  // Tests refer to these entries by position: 0 is bin, 1 is bin/run and 2 is bin/sh.
  WriterEntry bin = tools::dirEntry("bin");
  bin.mode = 0755;
  bin.mtime = tools::EntryTime{1700000000, 0};
  WriterEntry run = tools::fileEntry("bin/run", std::string("#!/bin/sh\n"));
  run.mode = 0755;
  run.mtime = tools::EntryTime{1700000000, 500000000};
  // The data of a link is its target, here the three bytes "run". No mtime is set, so that one
  // entry has a mode but no time and the two defined flags can be told apart.
  WriterEntry sh = tools::fileEntry("bin/sh", std::string("run"));
  sh.mode = 0777;
  sh.isLink = true;
  return {bin, run, sh};
}

// The collector keeps its records in the fixture's mainAlloc and gives them
// back before the fixture checks that nothing is left.
struct Opened : test::ArchiveFixture {
  // Must be declared before openCode. Members are initialized in the order of their declaration,
  // and the initializer of openCode already passes the address of the collector to open().
  MetadataCollector collector{mainAlloc};
  ResultCode openCode;

  // Without the collector a null pointer takes its place in the list, so both ways of opening go
  // through the same call. The collector then stays empty, and tests can hand it contents of their
  // own.
  Opened(const std::vector<uint8_t>& archive, bool withCollector)
      : openCode(open(archive, {withCollector ? &collector : nullptr})) {}
  ~Opened() { collector.release(); }
};

TEST(EntryMetadataTest, ReadsTheWrittenValuesAndLeavesTheBaseReaderAlone) {
  // The header is tried both plain and packed, since the collector must be given the same
  // properties either way.
  for (const bool packed : {false, true}) {
    tools::TestWriterOptions options;
    options.packedHeader = packed;
    const std::vector<uint8_t> archive = tools::writeArchive(exampleEntries(), options);
    Opened plain(archive, false);
    Opened with(archive, true);
    ASSERT_EQ(plain.openCode, RES_OK);
    ASSERT_EQ(with.openCode, RES_OK);
    const Catalogue& a = plain.index.catalogue;
    const Catalogue& b = with.index.catalogue;
    ASSERT_EQ(a.fileCount, b.fileCount);
    // The catalogue read beside a collector must equal the one read without it, entry by entry, so
    // that collecting metadata cannot change what the base reader reports.
    for (uint32_t f = 0; f < a.fileCount; ++f) {
      EXPECT_STREQ(a.files[f].name, b.files[f].name);
      EXPECT_EQ(a.files[f].size, b.files[f].size);
      EXPECT_EQ(a.files[f].isDir, b.files[f].isDir);
      EXPECT_EQ(a.files[f].crc, b.files[f].crc);
    }

    EntryMetadata* records = nullptr;
    // On success the array belongs to the caller, who frees it through the same allocator. That
    // has to happen before the fixture goes, because it checks that nothing is left.
    ASSERT_EQ(readEntryMetadata(with.collector, b, records, with.mainAlloc), RES_OK);
    EXPECT_EQ(records[0].kind, ENTRY_DIR);
    EXPECT_EQ(records[1].kind, ENTRY_FILE);
    EXPECT_EQ(records[2].kind, ENTRY_LINK);
    EXPECT_EQ(records[0].mode, 0755u);
    EXPECT_EQ(records[2].mode, 0777u);
    EXPECT_EQ(records[1].mtimeSeconds, 1700000000);
    EXPECT_EQ(records[1].mtimeNanos, 500000000u);
    EXPECT_EQ(records[1].mtimeDefined, 1);
    // bin/sh was written with a mode and no time. Each value has its own flag, so a missing time
    // is reported as undefined while the mode beside it still counts.
    EXPECT_EQ(records[2].mtimeDefined, 0);
    EXPECT_EQ(records[2].modeDefined, 1);
    with.mainAlloc.free(records);
  }
}

TEST(EntryMetadataTest, ReadsOwnersAndHardLinks) {
  std::vector<WriterEntry> entries = exampleEntries();
  // The entries cover the edges of an owner: IDs of 0, the largest 32-bit ID, an empty user name
  // and a group name with a multi-byte character.
  entries[0].owner = tools::EntryOwner{0, 0, "root", "wheel"};
  entries[1].owner = tools::EntryOwner{4294967295u, 70000, "", "g\xC3\xBC" "ests"};
  WriterEntry second = tools::fileEntry("bin/run2", std::string());
  // The number is the position of the target in the archive: 1 is bin/run. The link is added as an
  // entry without data of its own.
  second.hardLinkTo = 1;
  WriterEntry empty = tools::fileEntry("e", std::string());
  WriterEntry emptySecond = tools::fileEntry("e2", std::string());
  // After the insertion below, "e" is entry 4 and "e2" is entry 5, so this links one empty file to
  // another. A target without data is allowed.
  emptySecond.hardLinkTo = 4;
  entries.insert(entries.end(), {second, empty, emptySecond});
  Opened with(tools::writeArchive(entries, tools::TestWriterOptions{}), true);
  ASSERT_EQ(with.openCode, RES_OK);
  EntryMetadata* records = nullptr;
  ASSERT_EQ(readEntryMetadata(with.collector, with.index.catalogue, records, with.mainAlloc),
            RES_OK);
  EXPECT_EQ(records[0].ownerDefined, 1);
  EXPECT_STREQ(records[0].user, "root");
  EXPECT_STREQ(records[0].group, "wheel");
  EXPECT_EQ(records[1].uid, 4294967295u);
  EXPECT_EQ(records[1].gid, 70000u);
  EXPECT_STREQ(records[1].user, "");
  EXPECT_STREQ(records[1].group, "g\xC3\xBC" "ests");
  EXPECT_EQ(records[2].ownerDefined, 0);
  // An entry without an owner has empty strings, not null pointers, so its names can be read
  // without looking at ownerDefined first.
  EXPECT_STREQ(records[2].user, "");
  // One value per entry: only entry 3 (bin/run2) and entry 5 (e2) are links. The others hold
  // NO_HARD_LINK, because 0 would be a valid position.
  const uint32_t links[] = {NO_HARD_LINK, NO_HARD_LINK, NO_HARD_LINK, 1, NO_HARD_LINK, 4};
  for (uint32_t f = 0; f < 6; ++f) EXPECT_EQ(records[f].hardLinkTo, links[f]) << f;
  // A hard link keeps the kind of a plain file, and only hardLinkTo tells it from an empty one.
  EXPECT_EQ(records[3].kind, ENTRY_FILE);
  with.mainAlloc.free(records);
}

TEST(EntryMetadataTest, WithoutPropertiesEveryEntryKeepsItsKindAndNoValues) {
  const std::vector<uint8_t> archive = tools::writeArchive(
      {tools::dirEntry("d"), tools::fileEntry("d/f", std::string("x")), tools::fileEntry("e", "")},
      tools::TestWriterOptions{});
  Opened with(archive, true);
  ASSERT_EQ(with.openCode, RES_OK);
  EntryMetadata* records = nullptr;
  ASSERT_EQ(readEntryMetadata(with.collector, with.index.catalogue, records, with.mainAlloc),
            RES_OK);
  // With no property in the archive the kinds come from the catalogue alone, and an empty file
  // must not be taken for a directory.
  EXPECT_EQ(records[0].kind, ENTRY_DIR);
  EXPECT_EQ(records[1].kind, ENTRY_FILE);
  EXPECT_EQ(records[2].kind, ENTRY_FILE);
  // The sum is 0 only when both flags are 0, so one comparison covers the two.
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(records[f].mtimeDefined + records[f].modeDefined, 0);
  with.mainAlloc.free(records);
}

// Property contents handed to the collector of a three-entry catalogue
// (dir "d", file "d/f" with data, empty file "e"); each must be refused.
TEST(EntryMetadataTest, RefusesMalformedContents) {
  struct Case {
    const char* what;
    uint64_t id;
    std::vector<uint8_t> contents;
    int times = 1;
  };
  // A time takes 12 bytes: 8 for the seconds and 4 for the nanoseconds.
  const std::vector<uint8_t> zeroTime(12, 0);
  // The leading 1 says that all entries are defined, so no bit vector follows. With three times
  // the valid contents have 1 + 3 * 12 = 37 bytes, and the first two cases remove or add one.
  std::vector<uint8_t> allTimes{1};
  for (int i = 0; i < 3; ++i) allTimes.insert(allTimes.end(), zeroTime.begin(), zeroTime.end());
  std::vector<uint8_t> badNanos = allTimes;
  // The nanoseconds of the first time start after the leading byte and 8 bytes of seconds, lowest
  // byte first: 00 CA 9A 3B is 0x3B9ACA00, the smallest value that is refused.
  badNanos[1 + 8] = 0x00;
  badNanos[1 + 9] = 0xCA;
  badNanos[1 + 10] = 0x9A;
  badNanos[1 + 11] = 0x3B;  // 1,000,000,000
  // A leading 0 announces a bit vector with the highest bit first: 0x80 is "d", 0x40 is "d/f" and
  // 0x20 is "e". The mode 00 10 00 00 is 0x1000, one more than 07777. In the cases given twice the
  // contents are valid by themselves, so only the repetition can be refused. F8 introduces a
  // number of five more bytes, lowest first, here 2^32, one more than an ID can hold.
  const std::vector<Case> cases = {
      {"time contents one byte short", ID_YK_MTIME,
       std::vector<uint8_t>(allTimes.begin(), allTimes.end() - 1)},
      {"time contents one byte long", ID_YK_MTIME,
       [&] {
         auto v = allTimes;
         v.push_back(0);
         return v;
       }()},
      {"nanoseconds of a full second", ID_YK_MTIME, badNanos},
      {"mode above 07777", ID_YK_MODE, {0, 0x40, 0x00, 0x10, 0x00, 0x00}},
      {"defined vector cut short", ID_YK_MODE, {0}},
      {"empty contents", ID_YK_MODE, {}},
      {"mode twice", ID_YK_MODE, {0, 0x00}, 2},
      {"link on a directory", ID_YK_LINK, {0, 0x80}},
      {"link on an empty file", ID_YK_LINK, {0, 0x20}},
      {"link vector with a value byte", ID_YK_LINK, {0, 0x40, 0x00}},
      {"owner without its group name", ID_YK_OWNER, {0, 0x20, 0x00, 0x00, 0x00}},
      {"owner name past the contents", ID_YK_OWNER, {0, 0x20, 0x00, 0x00, 0x03, 'a', 0x00}},
      {"owner name with a zero byte", ID_YK_OWNER, {0, 0x20, 0x00, 0x00, 0x02, 'a', 0x00, 0x00}},
      {"owner with a byte left over", ID_YK_OWNER, {0, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"user ID of 2^32", ID_YK_OWNER,
       {0, 0x20, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"hard link to itself", ID_YK_HARDLINK, {0, 0x20, 0x02}},
      {"hard link beyond the entries", ID_YK_HARDLINK, {0, 0x20, 0x07}},
      {"hard link to a directory", ID_YK_HARDLINK, {0, 0x20, 0x00}},
      {"hard link on an entry with data", ID_YK_HARDLINK, {0, 0x40, 0x00}},
      {"hard link without its index", ID_YK_HARDLINK, {0, 0x20}},
      {"hard links twice", ID_YK_HARDLINK, {0, 0x20, 0x01}, 2},
  };
  const std::vector<uint8_t> archive = tools::writeArchive(
      {tools::dirEntry("d"), tools::fileEntry("d/f", std::string("x")), tools::fileEntry("e", "")},
      tools::TestWriterOptions{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opened without the collector, so that the only contents it holds are those handed over
    // below.
    Opened opened(archive, false);
    ASSERT_EQ(opened.openCode, RES_OK);
    // The contents are only handed over here, and any fault in them is expected from
    // readEntryMetadata. The 3 is the number of entries in the catalogue.
    for (int i = 0; i < c.times; ++i)
      opened.collector.onSkippedProperty(c.id, c.contents.data(),
                                         static_cast<uint32_t>(c.contents.size()), 3);
    EntryMetadata placeholder{};
    // Starts as a valid pointer, so the null expected below proves that a failed call resets it
    // and that the caller has nothing to free.
    EntryMetadata* records = &placeholder;
    EXPECT_EQ(readEntryMetadata(opened.collector, opened.index.catalogue, records,
                                opened.mainAlloc),
              RES_BAD_ARCHIVE);
    EXPECT_EQ(records, nullptr);
  }
}

// ID_YK_MAX_DISTANCE handed to the collector of a two-block catalogue whose
// blocks output 3 and 300 bytes.
TEST(EntryMetadataTest, BlockMaxDistances) {
  struct Case {
    const char* what;
    std::vector<uint8_t> contents;
    // With 0 the property is never handed over, which stands for an archive that does not record
    // distances.
    int times;
    ResultCode rc;
    std::vector<uint64_t> distances;
  };
  const uint64_t none = DISTANCE_NOT_RECORDED;
  // 81 2C is one number: the 1 in the first byte counts 256 and 2C adds 44, which gives 300. A
  // distance may equal the output size of its block, as 300 does in the second, but 4 is refused
  // in the first, which outputs 3 bytes. A recorded 0 differs from a distance that was not
  // recorded.
  const std::vector<Case> cases = {
      {"absent", {}, 0, RES_OK, {none, none}},
      {"both defined", {1, 0x02, 0x81, 0x2C}, 1, RES_OK, {2, 300}},
      {"second only", {0, 0x40, 0x00}, 1, RES_OK, {none, 0}},
      {"none defined", {0, 0x00}, 1, RES_OK, {none, none}},
      {"beyond the block", {1, 0x04, 0x01}, 1, RES_BAD_ARCHIVE, {}},
      {"number cut short", {1, 0x02, 0x81}, 1, RES_BAD_ARCHIVE, {}},
      {"a value too many", {1, 0x02, 0x01, 0x01}, 1, RES_BAD_ARCHIVE, {}},
      {"defined vector cut short", {0}, 1, RES_BAD_ARCHIVE, {}},
      {"twice", {1, 0x02, 0x01}, 2, RES_BAD_ARCHIVE, {}},
  };
  tools::WriterOptions options;
  // Gives each file a block of its own, so the two blocks output 3 and 300 bytes, the limits the
  // cases are built on.
  options.layout = tools::BlockLayout::blockPerFile;
  const std::vector<uint8_t> archive = tools::writeArchive(
      {tools::fileEntry("a", std::string("abc")), tools::fileEntry("b", std::string(300, 'x'))},
      options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened opened(archive, false);
    ASSERT_EQ(opened.openCode, RES_OK);
    // The vectors above and the count of 2 passed below hold only for two blocks, so the test
    // stops here if the writer lays them out otherwise.
    ASSERT_EQ(opened.index.catalogue.blockCount, 2u);
    for (int i = 0; i < c.times; ++i)
      opened.collector.onSkippedProperty(ID_YK_MAX_DISTANCE, c.contents.data(),
                                         static_cast<uint32_t>(c.contents.size()), 2);
    uint64_t* distances = nullptr;
    EXPECT_EQ(readBlockMaxDistances(opened.collector, opened.index.catalogue, distances,
                                    opened.mainAlloc),
              c.rc);
    if (c.rc != RES_OK) {
      EXPECT_EQ(distances, nullptr);
      continue;
    }
    ASSERT_NE(distances, nullptr);
    // There is one distance per block, in block order. The copy into a vector lets the array be
    // freed below whether or not the comparison holds.
    EXPECT_EQ(std::vector<uint64_t>(distances, distances + 2), c.distances);
    opened.mainAlloc.free(distances);
  }
}

TEST(EntryMetadataTest, AFailedCopyIsReportedAsNoMemory) {
  const std::vector<uint8_t> archive = tools::writeArchive(exampleEntries(), tools::TestWriterOptions{});
  // The collector has an allocator of its own, so the failure hits its copy of the property and
  // not the memory that opening the archive needs.
  TrackingAllocator collectorAlloc;
  collectorAlloc.failAt(1, true);
  MetadataCollector collector(collectorAlloc);
  {
    test::ArchiveFixture x(archive, {&collector});
    // The failed copy does not make opening fail. The collector keeps the failure, and
    // readEntryMetadata reports it below, so a caller has to check that result too.
    ASSERT_EQ(x.opened, RES_OK);
    EntryMetadata* records = nullptr;
    EXPECT_EQ(readEntryMetadata(collector, x.index.catalogue, records, x.mainAlloc),
              RES_NO_MEMORY);
    collector.release();
  }
  // Checked after release(), so a block left behind on the failure path would be counted here.
  EXPECT_EQ(collectorAlloc.liveBlocks(), 0u);
}

// The header holds a link target's size, not its bytes: a target with a zero
// byte passes the header and the metadata and is refused from its decoded data.
TEST(EntryMetadataTest, AZeroByteInALinkTargetIsFoundInItsDataNotInTheHeader) {
  WriterEntry bad = tools::fileEntry("bad", std::vector<uint8_t>{'r', 0, 'n'});
  bad.isLink = true;
  WriterEntry good = tools::fileEntry("good", std::string("run"));
  good.isLink = true;
  const std::vector<uint8_t> archive = tools::writeArchive({bad, good}, tools::WriterOptions{});
  Opened with(archive, true);
  ASSERT_EQ(with.openCode, RES_OK);
  EntryMetadata* records = nullptr;
  ASSERT_EQ(readEntryMetadata(with.collector, with.index.catalogue, records, with.mainAlloc),
            RES_OK);
  // Both entries count as links here, the bad one included, because only its data could tell them
  // apart.
  EXPECT_EQ(records[0].kind, ENTRY_LINK);
  EXPECT_EQ(records[1].kind, ENTRY_LINK);
  with.mainAlloc.free(records);

  // The number serves as position and as expectation: entry 0 holds the zero byte and must be
  // refused, entry 1 must pass.
  for (const uint32_t f : {0u, 1u}) {
    ASSERT_EQ(with.extract(f), RES_OK);
    // Both targets have three bytes, so their size cannot be what separates them.
    EXPECT_EQ(with.memberSize, 3u);
    // The member starts at memberOffset within the decoded block, which may hold other members
    // before it, so the buffer must not be read from its start.
    EXPECT_EQ(linkTargetValid(with.blockBuffer + with.memberOffset, with.memberSize), f == 1) << f;
  }
}

TEST(EntryMetadataTest, LinkTargets) {
  EXPECT_TRUE(linkTargetValid(reinterpret_cast<const uint8_t*>("run"), 3));
  // The length is passed as 3 because the literal holds a zero byte: measured as a C string it
  // would be "r" and look valid.
  EXPECT_FALSE(linkTargetValid(reinterpret_cast<const uint8_t*>("r\0n"), 3));
  // An empty target is refused, and with size 0 the pointer may be null.
  EXPECT_FALSE(linkTargetValid(nullptr, 0));
}

}  // namespace
}  // namespace ykdec
