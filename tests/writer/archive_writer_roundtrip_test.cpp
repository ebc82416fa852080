// archive_writer_roundtrip_test.cpp: archives from the writer, read back through the
// decoder library (openArchive, then extractFile for every entry). Every header shape and
// every tolerance switch must give the same entries and bytes; the deliberately broken
// archives must fail where the reader checks them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec::tools {
namespace {

using Bytes = std::vector<uint8_t>;

struct ReadEntry {
  std::string name;  // "<absent>" when the header gives none
  bool isDir = false;
  bool hasData = false;
  bool crcDefined = false;
  ResultCode extracted = RES_OK;
  Bytes bytes;
};

struct ReadBack {
  ResultCode opened = RES_FAIL;
  std::vector<ReadEntry> entries;
};

/// Opens `archive` and extracts every entry that is not a directory; checks that all memory
/// is back with its allocator afterwards.
ReadBack readBack(const Bytes& archive) {
  test::ArchiveFixture x(archive);
  ReadBack result;
  result.opened = x.opened;
  for (uint32_t f = 0; result.opened == RES_OK && f < x.index.catalogue.fileCount; ++f) {
    const FileEntry& file = x.index.catalogue.files[f];
    ReadEntry& entry = result.entries.emplace_back();
    entry.name = file.name != nullptr ? file.name : "<absent>";
    entry.isDir = file.isDir != 0;
    entry.hasData = file.hasData != 0;
    entry.crcDefined = file.crcDefined != 0;
    if (entry.isDir) continue;
    entry.extracted = x.extract(f);
    if (entry.extracted == RES_OK) entry.bytes = x.member();
  }
  return result;
}

Bytes repetitive(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>("abcabdabe"[i % 9] + (i / 700));
  return out;
}

/// Directories, an empty file, a member of size 0, names beyond ASCII and beyond the Basic
/// Multilingual Plane, and files that compress.
/// The entry of sampleEntries() stored as a member of size 0; sampleOptions() says so.
constexpr const char* ZERO_MEMBER = "zero-member";

std::vector<WriterEntry> sampleEntries() {
  return {dirEntry("d"),
          fileEntry("d/a.txt", "hello, archive\n"),
          fileEntry("d/empty", ""),
          fileEntry(ZERO_MEMBER, ""),
          fileEntry("d/sub/big.bin", repetitive(5000)),
          fileEntry("caf\xC3\xA9-\xE2\x82\xAC", "euro"),
          fileEntry("smile-\xF0\x9F\x98\x80", repetitive(300)),
          dirEntry("d/sub")};
}

TestWriterOptions sampleOptions() {
  TestWriterOptions options;
  options.entryQuirks[ZERO_MEMBER].emptyAsMember = true;
  return options;
}

void expectSameEntries(const ReadBack& got, const std::vector<WriterEntry>& written, bool crcs,
                       const std::string& what) {
  ASSERT_EQ(got.opened, RES_OK) << what;
  ASSERT_EQ(got.entries.size(), written.size()) << what;
  for (size_t i = 0; i < written.size(); ++i) {
    const WriterEntry& w = written[i];
    const ReadEntry& r = got.entries[i];
    const bool hasData = !w.isDir && (!w.data.empty() || w.name == ZERO_MEMBER);
    EXPECT_EQ(r.name, w.name) << what;
    EXPECT_EQ(r.isDir, w.isDir) << what << " " << w.name;
    EXPECT_EQ(r.hasData, hasData) << what << " " << w.name;
    EXPECT_EQ(r.crcDefined, crcs && hasData) << what << " " << w.name;
    if (w.isDir) continue;
    EXPECT_EQ(r.extracted, RES_OK) << what << " " << w.name;
    EXPECT_EQ(r.bytes, w.data) << what << " " << w.name;
  }
}

TEST(WriterRoundTrip, EveryHeaderShapeAndToleranceSwitchReadsBackTheSame) {
  struct Variant {
    const char* what;
    std::function<void(TestWriterOptions&)> set;
    bool crcs = true;  // entries with data come back with a CRC
  };
  const Variant variants[] = {
      {"solid rcm", [](TestWriterOptions&) {}},
      {"solid copy", [](TestWriterOptions& o) { o.method = WriterMethod::copy; }},
      {"block per file rcm", [](TestWriterOptions& o) { o.layout = BlockLayout::blockPerFile; }},
      {"block per file copy, no block CRCs",
       [](TestWriterOptions& o) {
         o.layout = BlockLayout::blockPerFile;
         o.method = WriterMethod::copy;
         o.blockCrcs = false;
       }},
      {"mixed methods, a block without members",
       [](TestWriterOptions& o) {
         o.blockMemberCounts = {2, 0, 1, 2};
         o.blockMethods = {WriterMethod::copy, WriterMethod::rcm, WriterMethod::rcm};
       }},
      {"no member CRC list", [](TestWriterOptions& o) { o.memberCrcs = false; }, false},
      {"member counts even for single members",
       [](TestWriterOptions& o) {
         o.layout = BlockLayout::blockPerFile;
         o.alwaysWriteMemberCounts = true;
       }},
      {"packed header rcm", [](TestWriterOptions& o) { o.packedHeader = true; }},
      {"packed header copy, three levels, no header CRC",
       [](TestWriterOptions& o) {
         o.packedHeader = true;
         o.headerMethod = WriterMethod::copy;
         o.headerPackLevels = 3;
         o.headerBlockCrc = false;
       }},
      {"end marker, property byte 0",
       [](TestWriterOptions& o) {
         o.endMarker = true;
         o.propByte = 0;
       }},
      {"property byte 224, encoder level 1",
       [](TestWriterOptions& o) {
         o.propByte = 224;
         o.encoderLevel = 1;
       }},
      {"packed-stream CRCs, data gap, version minor",
       [](TestWriterOptions& o) {
         o.packedCrcs = true;
         o.dataGap = 7;
         o.versionMinor = 5;
       }},
      {"every tolerance switch, padded numbers, packed header",
       [](TestWriterOptions& o) {
         o.layout = BlockLayout::blockPerFile;
         o.archiveProperties = true;
         o.unknownFileProperties = true;
         o.unknownPropsBeforeSize = true;
         o.coderFlagBit6 = true;
         o.alternativeMethods = true;
         o.explicitStreamCounts = true;
         o.numberPadding = 1;
         o.packedHeader = true;
         o.headerPackLevels = 2;
       }},
      {"nine-byte numbers", [](TestWriterOptions& o) { o.numberPadding = 8; }},
  };
  const std::vector<WriterEntry> entries = sampleEntries();
  for (const Variant& v : variants) {
    TestWriterOptions options = sampleOptions();
    v.set(options);
    expectSameEntries(readBack(writeArchive(entries, options)), entries, v.crcs, v.what);
  }
}

// A header is packed when that makes the archive smaller: a tree's many similar names pack
// well, a lone short name does not. Either way the archive reads back whole.
TEST(WriterRoundTrip, PacksTheHeaderOnlyWhenThatIsSmaller) {
  std::vector<WriterEntry> tree;
  for (int i = 0; i < 300; ++i) {
    tree.push_back(fileEntry("usr/share/doc/package-" + std::to_string(i) + "/copyright",
                             "text " + std::to_string(i)));
  }
  const std::vector<WriterEntry> lone{fileEntry("a", "x")};
  const std::vector<WriterEntry>* const samples[] = {&tree, &lone};
  for (const std::vector<WriterEntry>* entries : samples) {
    TestWriterOptions options;
    const Bytes plain = writeArchive(*entries, options);
    options.packHeaderWhenSmaller = true;
    ArchiveLayout layout;
    const Bytes chosen = writeArchive(*entries, options, &layout);
    const bool packs = entries == &tree;
    EXPECT_EQ(layout.headerPackedOffsets.size(), packs ? 1u : 0u);
    if (packs) {
      EXPECT_LT(chosen.size() * 4, plain.size());
    } else {
      EXPECT_EQ(chosen, plain);
    }
    expectSameEntries(readBack(chosen), *entries, true, packs ? "tree" : "lone");
  }
}

// Blocks cut into segments that files cross, at each level's parser: the archive is the same
// for every thread count and reads back whole.
TEST(WriterRoundTrip, SegmentedBlocksReadBackTheSameForEveryThreadCount) {
  std::vector<WriterEntry> entries;
  for (size_t i = 0; i < 7; ++i) {
    Bytes data = repetitive(9000 + 4000 * i);
    for (size_t k = 0; k < data.size(); k += 97) data[k] = static_cast<uint8_t>(k * i);
    entries.push_back(fileEntry("f" + std::to_string(i), std::move(data)));
  }
  for (const int level : {1, 4, 6}) {
    for (const BlockLayout layout : {BlockLayout::solid, BlockLayout::capped}) {
      TestWriterOptions options;
      options.encoderLevel = level;
      options.layout = layout;
      options.blockSizeCap = 60000;
      options.rcmSegmentSize = 16384;
      const Bytes reference = writeArchive(entries, options);
      const std::string what = "level " + std::to_string(level);
      expectSameEntries(readBack(reference), entries, true, what);
      for (const uint32_t threads : {1u, 2u, 8u}) {
        options.threads = threads;
        EXPECT_EQ(writeArchive(entries, options), reference) << what << ", " << threads << " threads";
      }
    }
  }
}

// A block too large to be packed from memory streams through the segments the same way.
TEST(WriterRoundTrip, StreamedSegmentedBlocksReadBackTheSameForEveryThreadCount) {
  Bytes data = repetitive(1600000);
  for (size_t k = 0; k < data.size(); k += 89) data[k] = static_cast<uint8_t>(k >> 7);
  const std::vector<WriterEntry> entries = {fileEntry("small", repetitive(3000)),
                                            fileEntry("large", std::move(data))};
  TestWriterOptions options;
  options.encoderLevel = 1;
  options.rcmSegmentSize = 300000;
  const Bytes reference = writeArchive(entries, options);
  expectSameEntries(readBack(reference), entries, true, "streamed");
  for (const uint32_t threads : {1u, 4u}) {
    options.threads = threads;
    EXPECT_EQ(writeArchive(entries, options), reference) << threads << " threads";
  }
}

TEST(WriterRoundTrip, MetadataLeavesWhatTheReaderSeesUnchanged) {
  // The same entries without and with every metadata property, some entries undefined.
  std::vector<WriterEntry> entries = sampleEntries();
  entries.push_back(fileEntry("d/link", "sub/big.bin"));
  std::vector<WriterEntry> withMetadata = entries;
  for (size_t i = 0; i < withMetadata.size(); ++i) {
    if (i % 3 != 2) withMetadata[i].mtime = EntryTime{1700000000 + static_cast<int64_t>(i), 7};
    if (i % 4 != 1) withMetadata[i].mode = withMetadata[i].isDir ? 0755 : 0640;
  }
  withMetadata.back().isLink = true;
  for (const bool packed : {false, true}) {
    TestWriterOptions options = sampleOptions();
    options.packedHeader = packed;
    const Bytes plain = writeArchive(entries, options);
    const Bytes rich = writeArchive(withMetadata, options);
    EXPECT_GT(rich.size(), plain.size());
    expectSameEntries(readBack(plain), entries, true, "plain");
    expectSameEntries(readBack(rich), entries, true, "with metadata");
  }
}

TEST(WriterRoundTrip, EmptyArchivesAndMissingNames) {
  TestWriterOptions options;
  for (const bool omit : {false, true}) {
    options.omitHeaderWhenEmpty = omit;
    const ReadBack got = readBack(writeArchive({}, options));
    EXPECT_EQ(got.opened, RES_OK);
    EXPECT_TRUE(got.entries.empty());
  }
  TestWriterOptions noNames;
  noNames.namesSection = false;
  const ReadBack got = readBack(writeArchive({fileEntry("a", "x"), dirEntry("b")}, noNames));
  ASSERT_EQ(got.opened, RES_OK);
  ASSERT_EQ(got.entries.size(), 2u);
  EXPECT_EQ(got.entries[0].name, "<absent>");
  EXPECT_EQ(got.entries[0].bytes, Bytes{'x'});
  EXPECT_TRUE(got.entries[1].isDir);
}

TEST(WriterRoundTrip, RawNameUnitsReachTheNameConverter) {
  TestWriterOptions pair;
  pair.entryQuirks["ignored"].rawNameUnits = std::vector<uint16_t>{0x61, 0xD83D, 0xDE00};
  const ReadBack good = readBack(writeArchive({fileEntry("ignored", "p")}, pair));
  ASSERT_EQ(good.opened, RES_OK);
  EXPECT_EQ(good.entries[0].name, "a\xF0\x9F\x98\x80");

  for (const std::vector<uint16_t>& units :
       {std::vector<uint16_t>{0xDC00}, std::vector<uint16_t>{0xD83D, 0x41}}) {
    TestWriterOptions bad;
    bad.entryQuirks["ignored"].rawNameUnits = units;
    EXPECT_EQ(readBack(writeArchive({fileEntry("ignored", "b")}, bad)).opened, RES_BAD_ARCHIVE);
  }
}

TEST(WriterRoundTrip, DeliberatelyBrokenArchivesFailWhereTheReaderChecks) {
  // A wrong CRC: in a solid block it is the member's, alone in a block it is the block's.
  for (const BlockLayout layout : {BlockLayout::solid, BlockLayout::blockPerFile}) {
    std::vector<WriterEntry> entries{fileEntry("a", "alpha"), fileEntry("b", "bravo")};
    TestWriterOptions options;
    options.entryQuirks["b"].crcOverride = writerCrc(entries[1].data) ^ 1;
    options.layout = layout;
    const ReadBack got = readBack(writeArchive(entries, options));
    ASSERT_EQ(got.opened, RES_OK);
    EXPECT_EQ(got.entries[0].extracted, RES_OK);
    EXPECT_EQ(got.entries[1].extracted, RES_FAIL);
  }
  // An undefined member CRC is simply not checked.
  std::vector<WriterEntry> unchecked{fileEntry("a", "alpha"), fileEntry("b", "bravo")};
  TestWriterOptions uncheckedA;
  uncheckedA.entryQuirks["a"].crcDefined = false;
  const ReadBack got = readBack(writeArchive(unchecked, uncheckedA));
  ASSERT_EQ(got.opened, RES_OK);
  EXPECT_FALSE(got.entries[0].crcDefined);
  EXPECT_TRUE(got.entries[1].crcDefined);
  EXPECT_EQ(got.entries[0].bytes, unchecked[0].data);

  // Fewer members than entries with data; a major version the reader does not know.
  TestWriterOptions fewer = uncheckedA;
  fewer.blockMemberCounts = {1};
  EXPECT_EQ(readBack(writeArchive(unchecked, fewer)).opened, RES_BAD_ARCHIVE);
  TestWriterOptions version = uncheckedA;
  version.versionMajor = 1;
  EXPECT_EQ(readBack(writeArchive(unchecked, version)).opened, RES_BAD_ARCHIVE);
}

}  // namespace
}  // namespace ykdec::tools
