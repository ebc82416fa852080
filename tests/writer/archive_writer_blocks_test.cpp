// archive_writer_blocks_test.cpp: capped solid blocks, packing on several threads, and
// entries dropped when their source fails. Archives must be byte-identical for every thread
// count, and read back through the decoder library as planned.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/archive_fixture.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec::tools {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(i % 64 < 40 ? 'a' + (i / 64 + seed) % 26 : x >> 24);
  }
  return out;
}

/// Member counts of each block and the names, as the decoder library reads them.
struct Shape {
  ResultCode opened = RES_FAIL;
  std::vector<uint32_t> blockMembers;
  std::vector<std::string> names;
};

Shape shapeOf(const Bytes& archive) {
  const test::ArchiveFixture x(archive);
  Shape shape;
  shape.opened = x.opened;
  if (shape.opened == RES_OK) {
    const Catalogue& c = x.index.catalogue;
    for (uint32_t b = 0; b < c.blockCount; ++b) shape.blockMembers.push_back(c.blocks[b].memberCount);
    for (uint32_t f = 0; f < c.fileCount; ++f) shape.names.push_back(c.files[f].name);
  }
  return shape;
}

std::vector<WriterEntry> sizedEntries(const std::vector<size_t>& sizes) {
  std::vector<WriterEntry> entries;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Appended rather than "f" + ..., which trips a false -Wrestrict of GCC 12 at -O3.
    std::string name = "f";
    name += std::to_string(i);
    entries.push_back(fileEntry(name, pattern(sizes[i], static_cast<uint32_t>(i))));
  }
  return entries;
}

TEST(CappedBlocks, CloseBeforeTheEntryThatPassesTheCapAndGiveLargeEntriesTheirOwn) {
  struct Case {
    std::vector<size_t> sizes;
    uint64_t cap;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {
      {{40, 60, 1, 99}, 100, {2, 2}},         // 40+60 fills the cap exactly
      {{40, 61, 30}, 100, {1, 2}},            // 40+61 would pass it
      {{10, 500, 10, 10}, 100, {1, 1, 2}},    // the large one stands alone
      {{500, 600}, 100, {1, 1}},
      {{5, 0, 5}, 10, {2}},                   // an empty file is no member
      {{7, 7, 7}, uint64_t{1} << 40, {3}},    // a cap beyond the input: one block
  };
  for (const Case& c : cases) {
    TestWriterOptions options;
    options.layout = BlockLayout::capped;
    options.blockSizeCap = c.cap;
    const Shape shape = shapeOf(writeArchive(sizedEntries(c.sizes), options));
    ASSERT_EQ(shape.opened, RES_OK);
    EXPECT_EQ(shape.blockMembers, c.blocks) << ::testing::PrintToString(c.sizes) << " cap " << c.cap;
  }
}

// Once a block holds three quarters of its cap, it ends where adjacent names share the
// fewest leading folders (the last such place), not where the cap is reached.
TEST(CappedBlocks, EndWhereTheFolderChangesMostOnceThreeQuartersFull) {
  struct Case {
    std::vector<std::pair<std::string, size_t>> files;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {
      // Filling up would give {4, 1}: b/ starts a block of its own.
      {{{"a/x/1", 40}, {"a/x/2", 40}, {"b/1", 10}, {"b/2", 10}, {"b/3", 30}}, {2, 3}},
      // a/y/ shares a/ with a/x/, c/ shares nothing: the block ends before c/.
      {{{"a/x/1", 76}, {"a/y/1", 4}, {"a/y/2", 4}, {"c/1", 4}, {"c/2", 40}}, {3, 2}},
      // Within the first three quarters a folder change does not end the block.
      {{{"a/1", 50}, {"b/1", 20}, {"b/2", 30}, {"b/3", 10}}, {3, 1}},
  };
  for (const Case& c : cases) {
    std::vector<WriterEntry> entries;
    for (size_t i = 0; i < c.files.size(); ++i) {
      entries.push_back(fileEntry(c.files[i].first, pattern(c.files[i].second, static_cast<uint32_t>(i))));
    }
    TestWriterOptions options;
    options.layout = BlockLayout::capped;
    options.blockSizeCap = 100;
    const Shape shape = shapeOf(writeArchive(entries, options));
    ASSERT_EQ(shape.opened, RES_OK);
    EXPECT_EQ(shape.blockMembers, c.blocks) << c.files[0].first << " " << c.files[0].second;
  }
}

TEST(CappedBlocks, WithoutACapTheInputChoosesOneOfAnEighthWithin4And64MiB) {
  constexpr uint64_t MIB = uint64_t{1} << 20;
  const std::pair<uint64_t, uint64_t> caps[] = {
      {0, 4 * MIB},         {32 * MIB, 4 * MIB},       {32 * MIB + 1, 5 * MIB},
      {100'000'000, 12 * MIB}, {256 * MIB, 32 * MIB}, {362'000'000, 44 * MIB},
      {512 * MIB, 64 * MIB}, {512 * MIB + 1, 64 * MIB}, {uint64_t{10} << 40, 64 * MIB},
  };
  for (const auto& [input, cap] : caps) EXPECT_EQ(blockCapForInput(input), cap) << input;

  // Three files of 2 MiB: a 4 MiB cap closes the first block after two of them.
  TestWriterOptions options;
  options.method = WriterMethod::copy;
  options.layout = BlockLayout::capped;
  options.blockSizeCap = 0;
  const Shape shape = shapeOf(writeArchive(sizedEntries({2 * MIB, 2 * MIB, 2 * MIB}), options));
  ASSERT_EQ(shape.opened, RES_OK);
  EXPECT_EQ(shape.blockMembers, (std::vector<uint32_t>{2, 1}));
}

TEST(PackingThreads, EveryThreadCountGivesTheSameBytesAndProgressReachesTheTotal) {
  const std::vector<WriterEntry> entries = sizedEntries({30000, 5000, 70000, 1, 20000, 45000, 9000});
  TestWriterOptions options;
  options.layout = BlockLayout::capped;
  options.blockSizeCap = 32768;
  options.packedHeader = true;
  const Bytes reference = writeArchive(entries, options);
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(shapeOf(reference).blockMembers, (std::vector<uint32_t>{1, 1, 1, 2, 1, 1}));
  for (const uint32_t threads : {1u, 2u, 3u, 16u}) {
    options.threads = threads;
    const std::thread::id caller = std::this_thread::get_id();
    uint64_t last = 0;
    uint64_t total = 0;
    bool fromCaller = true;
    bool monotonic = true;
    options.progress = [&](uint64_t done, uint64_t all) {
      fromCaller = fromCaller && std::this_thread::get_id() == caller;
      monotonic = monotonic && done >= last && done <= all;
      last = done;
      total = all;
    };
    EXPECT_EQ(writeArchive(entries, options), reference) << threads << " threads";
    EXPECT_TRUE(fromCaller);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(total, 179001u);
    EXPECT_EQ(last, total);
  }
}

TEST(DroppedEntries, AFailingSourceLeavesItsEntryOutOrFailsTheRun) {
  std::vector<WriterEntry> entries = sizedEntries({100, 200, 300});
  WriterEntry failing;
  failing.name = "vanished";
  failing.sourceSize = 50;
  failing.source = [](Bytes& out) {
    out.resize(out.size() + 20);  // what it read before the failure must not stay
    return false;
  };
  WriterEntry grown = failing;
  grown.name = "grown";
  grown.source = [](Bytes& out) {
    out.resize(out.size() + 51);
    return true;
  };
  entries.insert(entries.begin() + 1, failing);
  entries.push_back(grown);
  for (const BlockLayout layout : {BlockLayout::solid, BlockLayout::blockPerFile}) {
    for (const WriterMethod method : {WriterMethod::rcm, WriterMethod::copy}) {
      for (const uint32_t threads : {0u, 2u}) {
        TestWriterOptions options;
        options.layout = layout;
        options.method = method;
        options.threads = threads;
        EXPECT_TRUE(writeArchive(entries, options).empty());
        options.dropFailedEntries = true;
        const Bytes archive = writeArchive(entries, options);
        const Shape shape = shapeOf(archive);
        ASSERT_EQ(shape.opened, RES_OK);
        EXPECT_EQ(shape.names, (std::vector<std::string>{"f0", "f1", "f2"}));
        const std::vector<WriterEntry> kept{entries[0], entries[2], entries[3]};
        options.dropFailedEntries = false;
        EXPECT_EQ(archive, writeArchive(kept, options));
      }
    }
  }
}

// A hard link follows its file to the file's new index when earlier entries are dropped,
// and is dropped with its file.
TEST(DroppedEntries, HardLinksFollowTheirFileOrGoWithIt) {
  std::vector<WriterEntry> entries = sizedEntries({100, 200});
  WriterEntry failing;
  failing.name = "vanished";
  failing.sourceSize = 50;
  failing.source = [](Bytes&) { return false; };
  entries.insert(entries.begin(), failing);  // vanished, f0, f1
  WriterEntry toF1 = fileEntry("link-f1", "");
  toF1.hardLinkTo = 2;
  WriterEntry toVanished = fileEntry("link-vanished", "");
  toVanished.hardLinkTo = 0;
  entries.push_back(toF1);
  entries.push_back(toVanished);
  TestWriterOptions options;
  options.dropFailedEntries = true;
  std::vector<WriterEntry> kept{entries[1], entries[2], entries[3]};
  kept[2].hardLinkTo = 1;
  const Bytes archive = writeArchive(entries, options);
  options.dropFailedEntries = false;
  EXPECT_EQ(archive, writeArchive(kept, options));
}

}  // namespace
}  // namespace ykdec::tools
