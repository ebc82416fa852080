// files_info_reader_test.cpp: a plain header becomes the ArchiveIndex the
// writer described (entries, sizes, CRCs, flags, names and maps); names
// convert to exact UTF-8; malformed and hostile files sections fail with the
// right code; and no allocation failure leaks or leaves an unreleasable index.
#include "archive/files_info_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec {
namespace {

using tools::WriterEntry;
using tools::TestWriterOptions;

// parseHeader over an exact-size copy of `header` (which must not include
// ID_HEADER); the index is released and checked for leaks at the end.
struct HeaderParse {
  explicit HeaderParse(std::vector<uint8_t> b) : bytes(std::move(b)) {
    archiveIndexReset(index);
    index.headerEnd = 32;
    cursor = HeaderCursor{bytes.data(), static_cast<uint32_t>(bytes.size())};
  }
  ~HeaderParse() {
    EXPECT_EQ(tempAlloc.liveBlocks(), 0u) << "scratch vectors left";
    archiveIndexRelease(index, mainAlloc);
    EXPECT_EQ(mainAlloc.liveBlocks(), 0u);
    EXPECT_EQ(mainAlloc.badFrees() + tempAlloc.badFrees(), 0u);
  }
  ResultCode run() { return parseHeader(cursor, index, mainAlloc, tempAlloc); }
  const FileEntry& file(uint32_t f) const { return index.catalogue.files[f]; }

  std::vector<uint8_t> bytes;
  HeaderCursor cursor{};
  test::TrackingAllocator mainAlloc;
  test::TrackingAllocator tempAlloc;
  ArchiveIndex index{};
};

// The writer's plain header after its leading ID_HEADER.
std::vector<uint8_t> writerHeader(const std::vector<WriterEntry>& entries,
                                  const TestWriterOptions& options,
                                  tools::ArchiveLayout* layoutOut = nullptr) {
  tools::ArchiveLayout layout;
  const auto archive = tools::writeArchive(entries, options, &layout);
  EXPECT_FALSE(archive.empty());
  EXPECT_FALSE(layout.plainHeader.empty());
  if (layout.plainHeader.empty()) return {};
  // The ID itself may be padded.
  HeaderCursor c{layout.plainHeader.data(), static_cast<uint32_t>(layout.plainHeader.size())};
  uint64_t id = 0;
  EXPECT_EQ(cursorReadNumber(c, id), RES_OK);
  EXPECT_EQ(id, ID_HEADER);
  if (layoutOut != nullptr) *layoutOut = layout;
  return {c.next, c.next + c.remaining};
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A streams info of one Copy block of `output` bytes holding `members`
// members (sizes of 1 byte each but the last), as ID_MAIN_STREAMS content.
std::vector<uint8_t> mainStreams(uint8_t output, uint8_t members) {
  std::vector<uint8_t> b = {0x04, 0x06, 0x00, 0x01, 0x09, output, 0x00,
                            0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C, output, 0x00,
                            0x08, 0x0D, members, 0x09};
  for (uint8_t m = 1; m < members; ++m) b.push_back(1);
  b.insert(b.end(), {0x00, 0x00});
  return b;
}

// ---------------------------------------------------------------- names

struct NameCase {
  std::vector<uint8_t> units;
  std::vector<uint8_t> utf8;  // with its zero byte
};

TEST(ConvertNames, ProducesExactUtf8) {
  const NameCase cases[] = {
      {{0x61, 0x00, 0x00, 0x00}, {0x61, 0x00}},
      {{0xE9, 0x00, 0x00, 0x00}, {0xC3, 0xA9, 0x00}},
      {{0xAC, 0x20, 0x00, 0x00}, {0xE2, 0x82, 0xAC, 0x00}},
      {{0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}, {0xF0, 0x9F, 0x98, 0x80, 0x00}},
      {{0x00, 0xD8, 0x00, 0xDC, 0x00, 0x00}, {0xF0, 0x90, 0x80, 0x80, 0x00}},
      {{0xFF, 0xDB, 0xFF, 0xDF, 0x00, 0x00}, {0xF4, 0x8F, 0xBF, 0xBF, 0x00}},
      {{0x7F, 0x00, 0x80, 0x00, 0xFF, 0x07, 0x00, 0x08, 0xFF, 0xFF, 0x00, 0x00},
       {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF, 0x00}},
      {{0x00, 0x00}, {0x00}},
      // The header ends before the zero unit: still stored zero-terminated.
      {{0x61, 0x00, 0xE9, 0x00}, {0x61, 0xC3, 0xA9, 0x00}},
      {{0x61, 0x00, 0x62}, {0x61, 0x00}},  // a lone last byte is not a unit
  };
  for (const NameCase& tc : cases) {
    std::vector<uint8_t> bytes = tc.units;
    test::TrackingAllocator alloc;
    FileEntry entry;
    fileEntryReset(entry);
    HeaderCursor c{bytes.data(), static_cast<uint32_t>(bytes.size())};
    ASSERT_EQ(convertNames(c, 1, &entry, alloc), RES_OK);
    ASSERT_NE(entry.name, nullptr);
    const size_t length = std::strlen(entry.name) + 1;
    EXPECT_EQ(std::vector<uint8_t>(entry.name, entry.name + length), tc.utf8);
    EXPECT_EQ(alloc.peakBytes(), length) << "one allocation of the exact size";
    EXPECT_EQ(c.remaining, bytes.size() % 2);
    alloc.free(entry.name);
  }
}

TEST(ConvertNames, RefusesBrokenSurrogates) {
  const std::vector<std::vector<uint8_t>> cases = {
      {0x00, 0xDC, 0x00, 0x00},        // low surrogate first
      {0x3D, 0xD8, 0x41, 0x00, 0x00, 0x00},  // high surrogate, then no low one
      {0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE},  // high surrogate twice
      {0x61, 0x00, 0x3D, 0xD8},        // high surrogate at the end of the header
  };
  for (const auto& bytes : cases) {
    test::TrackingAllocator alloc;
    FileEntry entry;
    fileEntryReset(entry);
    HeaderCursor c{bytes.data(), static_cast<uint32_t>(bytes.size())};
    EXPECT_EQ(convertNames(c, 1, &entry, alloc), RES_BAD_ARCHIVE);
    EXPECT_EQ(entry.name, nullptr);
    EXPECT_EQ(alloc.allocations(), 0u);
  }
}

TEST(ConvertNames, NamesRunningOutLeaveTheLastEntriesNameless) {
  const std::vector<uint8_t> bytes = {0x61, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00, 0x07};
  test::TrackingAllocator alloc;
  FileEntry entries[3];
  for (FileEntry& e : entries) fileEntryReset(e);
  HeaderCursor c{bytes.data(), static_cast<uint32_t>(bytes.size())};
  ASSERT_EQ(convertNames(c, 3, entries, alloc), RES_OK);
  EXPECT_STREQ(entries[0].name, "a");
  EXPECT_STREQ(entries[1].name, "b");
  EXPECT_EQ(entries[2].name, nullptr);
  EXPECT_EQ(c.remaining, 1u);
  for (FileEntry& e : entries) alloc.free(e.name);
}

// ---------------------------------------------------------- files section

TEST(ParseHeader, EmptyHeadersGiveAnEmptyCatalogue) {
  for (const auto& bytes : {std::vector<uint8_t>{0x00}, std::vector<uint8_t>{0x05, 0x00, 0x00},
                            std::vector<uint8_t>{0x02, 0x03, 0x01, 0xAA, 0x00, 0x04, 0x00, 0x00}}) {
    HeaderParse p(bytes);
    ASSERT_EQ(p.run(), RES_OK);
    EXPECT_EQ(p.index.catalogue.fileCount, 0u);
    EXPECT_EQ(p.index.fileBlock, nullptr);
  }
}

TEST(ParseHeader, TopLevelOrderAndIds) {
  struct Case {
    std::vector<uint8_t> bytes;
    ResultCode rc;
  };
  const Case cases[] = {
      {{0x04, 0x00, 0x02, 0x00, 0x00}, RES_BAD_ARCHIVE},  // archive props after streams
      {{0x06}, RES_BAD_ARCHIVE},
      {{0x04, 0x05}, RES_FAIL},  // the streams-info code passes through
      {{0x05, 0xE4, 0x00, 0x00, 0x00, 0x00}, RES_UNSUPPORTED},  // 2^26 entries
      {{0x05, 0x01, 0x11, 0x02, 0x01}, RES_BAD_ARCHIVE},        // external byte not 0
      {{0x05, 0x01, 0x12, 0xAC, 0x02, 0x01, 0x02, 0x03, 0x00}, RES_BAD_ARCHIVE},  // size 300
      {{0x05, 0x01, 0x0E, 0x01}, RES_BAD_ARCHIVE},  // vector missing
      {{}, RES_BAD_ARCHIVE},
  };
  for (const Case& tc : cases) {
    HeaderParse p(tc.bytes);
    EXPECT_EQ(p.run(), tc.rc);
  }
  HeaderParse huge({0x05, 0xE4, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(huge.run(), RES_UNSUPPORTED);
  EXPECT_EQ(huge.mainAlloc.allocations() + huge.tempAlloc.allocations(), 0u);
}

TEST(ParseHeader, EmptyStreamAndEmptyFileFlags) {
  // Three entries, the middle one without data; its size field says 5 while
  // the vector takes one byte, and an unknown property (ID 18) is skipped.
  const std::vector<uint8_t> files = {0x05, 0x03, 0x0E, 0x05, 0x40, 0x12, 0x03, 1, 2, 3};
  HeaderParse dir(cat({mainStreams(10, 2), files, {0x00}}));
  ASSERT_EQ(dir.run(), RES_OK);
  EXPECT_EQ(dir.file(0).size, 1u);
  EXPECT_EQ(dir.file(1).hasData, 0);
  EXPECT_EQ(dir.file(1).isDir, 1);
  EXPECT_EQ(dir.file(1).size, 0u);
  EXPECT_EQ(dir.file(2).size, 9u);
  EXPECT_EQ(dir.file(0).name, nullptr);
  EXPECT_EQ(dir.index.dataStart, 32u);
  EXPECT_EQ(dir.index.fileBlock[1], 0u);  // between two members of block 0

  HeaderParse emptyFile(cat({mainStreams(10, 2), files, {0x0F, 0x01, 0x80, 0x00}}));
  ASSERT_EQ(emptyFile.run(), RES_OK);
  EXPECT_EQ(emptyFile.file(1).isDir, 0);
  EXPECT_EQ(emptyFile.file(1).hasData, 0);
}

TEST(ParseHeader, SurplusEntriesAreHandledInsideTheVectors) {
  // Three entries with data but two members.
  HeaderParse surplus(cat({mainStreams(10, 2), {0x05, 0x03, 0x00}}));
  EXPECT_EQ(surplus.run(), RES_BAD_ARCHIVE);

  // ID_EMPTY_FILE read while one entry was empty, then ID_EMPTY_STREAM makes
  // all three empty: the two without a flag of their own are directories.
  HeaderParse flags({0x05, 0x03, 0x0E, 0x01, 0x40, 0x0F, 0x01, 0x80, 0x0E, 0x01, 0xE0, 0x00});
  ASSERT_EQ(flags.run(), RES_OK);
  EXPECT_EQ(flags.file(0).isDir, 0);
  EXPECT_EQ(flags.file(1).isDir, 1);
  EXPECT_EQ(flags.file(2).isDir, 1);
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(flags.index.fileBlock[f], NO_BLOCK);
}

TEST(ParseHeader, RepeatedNamesReplaceTheEarlierOnes) {
  HeaderParse p({0x05, 0x01, 0x0E, 0x01, 0x80, 0x11, 0x05, 0x00, 0x61, 0x00, 0x00, 0x00, 0x11,
                 0x05, 0x00, 0x62, 0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(p.run(), RES_OK);
  EXPECT_STREQ(p.file(0).name, "b");
}

// ------------------------------------------------------ writer round trip

struct Expected {
  std::string name;
  uint32_t size;
  bool hasData;
  bool isDir;
  uint32_t block;
};

void expectIndex(const HeaderParse& p, const std::vector<WriterEntry>& entries,
                 const std::vector<Expected>& expected, bool crcsDefined) {
  const Catalogue& c = p.index.catalogue;
  ASSERT_EQ(c.fileCount, expected.size());
  for (uint32_t f = 0; f < c.fileCount; ++f) {
    const FileEntry& e = c.files[f];
    const Expected& x = expected[f];
    ASSERT_NE(e.name, nullptr) << f;
    EXPECT_EQ(std::string(e.name), x.name) << f;
    EXPECT_EQ(e.size, x.size) << x.name;
    EXPECT_EQ(e.hasData, x.hasData ? 1 : 0) << x.name;
    EXPECT_EQ(e.isDir, x.isDir ? 1 : 0) << x.name;
    EXPECT_EQ(p.index.fileBlock[f], x.block) << x.name;
    if (x.hasData && crcsDefined) {
      EXPECT_EQ(e.crcDefined, 1) << x.name;
      EXPECT_EQ(e.crc, tools::writerCrc(entries[f].data)) << x.name;
    }
    if (!x.hasData) {
      EXPECT_EQ(e.crcDefined, 0) << x.name;
    }
  }
}

/// The entry of mixedEntries() stored as a member of size 0, which mixedOptions() says.
constexpr const char* ZERO_MEMBER = "zero";

std::vector<WriterEntry> mixedEntries() {
  return {tools::dirEntry("d"),
          tools::fileEntry("d/a.txt", std::string("hello")),
          tools::fileEntry("e", std::string()),
          tools::fileEntry("na\xC3\xAFve \xE2\x82\xAC.txt", std::string(300, 'x')),
          tools::fileEntry("\xF0\x9F\x98\x80", std::string("smile")),
          tools::fileEntry(ZERO_MEMBER, std::string()),
          tools::dirEntry("d2")};
}

TestWriterOptions mixedOptions() {
  TestWriterOptions options;
  options.entryQuirks[ZERO_MEMBER].emptyAsMember = true;
  return options;
}

TEST(ParseHeader, WriterSolidArchiveComesBackAsWritten) {
  const auto entries = mixedEntries();
  const uint32_t N = NO_BLOCK;
  const std::vector<Expected> expected = {
      {"d", 0, false, true, N},
      {"d/a.txt", 5, true, false, 0},
      {"e", 0, false, false, 0},  // between two members of block 0
      {"na\xC3\xAFve \xE2\x82\xAC.txt", 300, true, false, 0},
      {"\xF0\x9F\x98\x80", 5, true, false, 0},
      {"zero", 0, true, false, 0},
      {"d2", 0, false, true, N},  // after the block's last member
  };
  tools::ArchiveLayout layout;
  HeaderParse p(writerHeader(entries, mixedOptions(), &layout));
  ASSERT_EQ(p.run(), RES_OK);
  expectIndex(p, entries, expected, true);
  ASSERT_EQ(p.index.catalogue.blockCount, 1u);
  EXPECT_EQ(p.index.catalogue.blocks[0].memberCount, 4u);
  EXPECT_EQ(p.index.blockFirstFile[0], 1u);
  EXPECT_EQ(packedStreamPosition(p.index, 0, 0), layout.blockPackedOffsets[0]);
  EXPECT_EQ(blockOutputSize(p.index.catalogue.blocks[0]), 310u);
}

TEST(ParseHeader, WriterVariantsAllParseToTheSameEntries) {
  struct Variant {
    const char* what;
    void (*apply)(TestWriterOptions&);
  };
  const Variant variants[] = {
      {"block per file", [](TestWriterOptions& o) { o.layout = tools::BlockLayout::blockPerFile; }},
      {"copy method", [](TestWriterOptions& o) { o.method = tools::WriterMethod::copy; }},
      {"everything to skip",
       [](TestWriterOptions& o) {
         o.archiveProperties = true;
         o.unknownFileProperties = true;
         o.unknownPropsBeforeSize = true;
         o.coderFlagBit6 = true;
         o.alternativeMethods = true;
         o.explicitStreamCounts = true;
         o.packedCrcs = true;
         o.alwaysWriteMemberCounts = true;
       }},
      {"padded numbers", [](TestWriterOptions& o) { o.numberPadding = 2; }},
      {"padded, one block each",
       [](TestWriterOptions& o) {
         o.numberPadding = 1;
         o.layout = tools::BlockLayout::blockPerFile;
         o.alwaysWriteMemberCounts = true;
       }},
      {"data gap", [](TestWriterOptions& o) { o.dataGap = 17; }},
  };
  const auto entries = mixedEntries();
  for (const Variant& v : variants) {
    TestWriterOptions options = mixedOptions();
    v.apply(options);
    tools::ArchiveLayout layout;
    HeaderParse p(writerHeader(entries, options, &layout));
    ASSERT_EQ(p.run(), RES_OK) << v.what;
    const Catalogue& c = p.index.catalogue;
    ASSERT_EQ(c.fileCount, entries.size()) << v.what;
    uint32_t dataOrdinal = 0;
    for (uint32_t f = 0; f < c.fileCount; ++f) {
      const FileEntry& e = c.files[f];
      const WriterEntry& w = entries[f];
      EXPECT_EQ(std::string(e.name), w.name) << v.what;
      EXPECT_EQ(e.size, w.data.size()) << v.what << " " << w.name;
      EXPECT_EQ(e.isDir, w.isDir ? 1 : 0) << v.what << " " << w.name;
      if (e.hasData == 0) continue;
      EXPECT_EQ(e.crcDefined, 1) << v.what << " " << w.name;
      EXPECT_EQ(e.crc, tools::writerCrc(w.data)) << v.what << " " << w.name;
      const uint32_t block = options.layout == tools::BlockLayout::blockPerFile ? dataOrdinal : 0;
      EXPECT_EQ(p.index.fileBlock[f], block) << v.what << " " << w.name;
      EXPECT_EQ(packedStreamPosition(p.index, block, 0), layout.blockPackedOffsets[block])
          << v.what;
      ++dataOrdinal;
    }
    EXPECT_EQ(dataOrdinal, 4u) << v.what;
  }
}

TEST(ParseHeader, WriterBlocksWithoutMembersArePassedOver) {
  TestWriterOptions options;
  options.blockMemberCounts = {1, 0, 2};
  const std::vector<WriterEntry> entries = {tools::fileEntry("a", std::string("1")),
                                            tools::dirEntry("x"),
                                            tools::fileEntry("b", std::string("22")),
                                            tools::fileEntry("c", std::string("333"))};
  HeaderParse p(writerHeader(entries, options));
  ASSERT_EQ(p.run(), RES_OK);
  ASSERT_EQ(p.index.catalogue.blockCount, 3u);
  EXPECT_EQ(p.index.fileBlock[0], 0u);
  EXPECT_EQ(p.index.fileBlock[1], NO_BLOCK);
  EXPECT_EQ(p.index.fileBlock[2], 2u);
  EXPECT_EQ(p.index.fileBlock[3], 2u);
  EXPECT_EQ(p.index.blockFirstFile[1], 2u);
  EXPECT_EQ(p.index.blockFirstFile[2], 2u);
  EXPECT_EQ(p.index.blockFirstPack[2], 2u);
  EXPECT_EQ(p.file(3).size, 3u);
}

// ----------------------------------------------------- failure and memory

TEST(ParseHeader, AllocationFailureAtEveryPointReleasesCleanly) {
  TestWriterOptions options = mixedOptions();
  options.blockMemberCounts = {2, 0, 1, 1};
  options.unknownFileProperties = true;
  auto entries = mixedEntries();
  const std::vector<uint8_t> header = writerHeader(entries, options);
  uint64_t mainCount = 0;
  uint64_t tempCount = 0;
  {
    HeaderParse p(header);
    ASSERT_EQ(p.run(), RES_OK);
    mainCount = p.mainAlloc.allocations();
    tempCount = p.tempAlloc.allocations();
  }
  ASSERT_GT(mainCount, 20u);
  ASSERT_GT(tempCount, 3u);
  for (int which = 0; which < 2; ++which) {
    const uint64_t count = which == 0 ? mainCount : tempCount;
    for (uint64_t k = 1; k <= count; ++k) {
      for (bool all : {false, true}) {
        HeaderParse p(header);
        (which == 0 ? p.mainAlloc : p.tempAlloc).failAt(k, all);
        EXPECT_EQ(p.run(), RES_NO_MEMORY) << which << " " << k;
        // ~HeaderParse releases the index and checks that nothing is left.
      }
    }
  }
}

TEST(ParseHeader, TruncationsFailOrStopAtALoneZeroByte) {
  TestWriterOptions options = mixedOptions();
  options.blockMemberCounts = {3, 1};
  options.unknownFileProperties = true;
  options.alternativeMethods = true;
  const std::vector<uint8_t> header = writerHeader(mixedEntries(), options);
  ASSERT_GT(header.size(), 2u);
  const auto entries = mixedEntries();
  for (size_t length = 0; length <= header.size(); ++length) {
    HeaderParse p(std::vector<uint8_t>(header.begin(), header.begin() + length));
    const ResultCode rc = p.run();
    // The header's own closing ID_END is never read.
    if (length + 1 >= header.size()) {
      EXPECT_EQ(rc, RES_OK) << length;
      continue;
    }
    if (rc == RES_OK) {
      // Only a cut inside the names, right after the first byte of a zero
      // unit, leaves a lone 00 that reads as the closing ID_END; the name it
      // cut is still terminated.
      EXPECT_EQ(header[length - 1], 0x00) << length;
      EXPECT_EQ(p.cursor.remaining, 0u) << length;
      for (uint32_t f = 0; f < p.index.catalogue.fileCount; ++f) {
        const char* name = p.file(f).name;
        if (name != nullptr) {
          EXPECT_TRUE(entries[f].name.rfind(name, 0) == 0) << length << " " << name;
        }
      }
    } else {
      EXPECT_EQ(rc, RES_BAD_ARCHIVE) << length;
    }
  }
}

TEST(ParseHeader, HostileFileCountsNeedTheirBytes) {
  const std::vector<uint8_t> maxCount = {0xE3, 0xFF, 0xFF, 0xFF};  // 2^26 - 1
  // Far more entries than members, and no room for the empty-stream vector
  // that would have to mark them.
  HeaderParse hostile(cat({{0x05}, maxCount, {0x0E, 0x01, 0xFF, 0x00}}));
  EXPECT_EQ(hostile.run(), RES_BAD_ARCHIVE);
  EXPECT_LT(hostile.mainAlloc.peakBytes() + hostile.tempAlloc.peakBytes(), 4096u);

  // Entries need no bytes of their own when a vector marks them: 1000
  // entries without data in a handful of bytes are a valid header.
  std::vector<uint8_t> bytes = {0x05, 0x83, 0xE8, 0x0E, 0x7D};
  bytes.insert(bytes.end(), 125, 0xFF);
  bytes.push_back(0x00);
  HeaderParse many(bytes);
  ASSERT_EQ(many.run(), RES_OK);
  EXPECT_EQ(many.index.catalogue.fileCount, 1000u);
  EXPECT_EQ(many.file(999).isDir, 1);
}

}  // namespace
}  // namespace ykdec
