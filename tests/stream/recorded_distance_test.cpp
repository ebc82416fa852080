// recorded_distance_test.cpp: the largest distance the writer records per
// block, read back by the metadata reader, as the history a streamed decode
// needs.
//
// Guards against: an encoder that misses a kind of copy when it tracks the
// largest distance (a history of the recorded size would then need bytes it
// does not hold), a writer that records the blocks out of order, and a
// reader that loses the property beside the entry metadata.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/block_stream.h"
#include "crc/crc32.h"
#include "extract/extract_file.h"
#include "meta/entry_metadata.h"
#include "support/archive_fixture.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec {
namespace {

class CountingSink final : public BlockSink {
 public:
  ResultCode put(const uint8_t* data, uint32_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return RES_OK;
  }
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed, uint32_t alphabet) {
  std::vector<uint8_t> v(size);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng() % alphabet);
  return v;
}

TEST(RecordedDistance, IsExactlyTheHistoryEachBlockNeeds) {
  buildCrcTable();
  // Block 0: a repeat from 50,000 bytes back; block 1: short text-like
  // repeats; block 2: Copy; block 3: a single byte (no copy at all).
  std::vector<uint8_t> far = randomBytes(20000, 1, 256);
  const std::vector<uint8_t> gap = randomBytes(30000, 2, 256);
  far.insert(far.end(), gap.begin(), gap.end());
  far.insert(far.end(), far.begin(), far.begin() + 20000);
  std::vector<tools::WriterEntry> entries = {
      tools::fileEntry("far", far), tools::fileEntry("near", randomBytes(40000, 3, 3)),
      tools::fileEntry("copied", randomBytes(500, 4, 256)), tools::fileEntry("one", "x")};
  for (auto& e : entries) e.mode = 0644;
  tools::TestWriterOptions options;
  options.layout = tools::BlockLayout::blockPerFile;
  options.blockMethods = {tools::WriterMethod::rcm, tools::WriterMethod::rcm,
                          tools::WriterMethod::copy, tools::WriterMethod::rcm};
  const std::vector<uint8_t> archive = tools::writeArchive(entries, options);

  test::ArchiveFixture x;
  MetadataCollector collector(x.mainAlloc);
  ASSERT_EQ(x.open(archive, {&collector}), RES_OK);
  const Catalogue& catalogue = x.index.catalogue;
  ASSERT_EQ(catalogue.blockCount, 4u);
  uint64_t* distances = nullptr;
  ASSERT_EQ(readBlockMaxDistances(collector, catalogue, distances, x.mainAlloc), RES_OK);
  EXPECT_EQ(distances[0], 50000u);
  EXPECT_GT(distances[1], 0u);
  EXPECT_LT(distances[1], 40000u);
  EXPECT_EQ(distances[2], 0u);
  EXPECT_EQ(distances[3], 0u);

  // A history of the recorded size decodes each RCM block without a far
  // history; one byte less does not, where the block copies anything (a
  // history is kept in steps of 16, hence the 16 less).
  for (uint32_t b : {0u, 1u, 3u}) {
    SCOPED_TRACE(b);
    const uint32_t outSize = blockOutputSize(catalogue.blocks[b]);
    for (uint64_t less : {uint64_t{0}, uint64_t{16}}) {
      if (less > distances[b]) continue;
      ASSERT_EQ(seekToBlock(x.stream, x.index, b), RES_OK);
      CountingSink sink;
      uint64_t produced = 0;
      const uint32_t history = static_cast<uint32_t>(distances[b] - less);
      const ResultCode rc =
          decodeBlockStream(catalogue.packedSizes + x.index.blockFirstPack[b], catalogue.blocks[b],
                            x.stream, outSize, sink, {history, 16, nullptr}, produced, x.tempAlloc);
      if (less == 0) {
        EXPECT_EQ(rc, RES_OK);
        EXPECT_EQ(sink.bytes, entries[b].data);
      } else {
        EXPECT_EQ(rc, RES_UNSUPPORTED);
      }
    }
  }
  x.mainAlloc.free(distances);
  collector.release();

  // Without metadata the archive stays as before: no such property.
  for (auto& e : entries) e.mode.reset();
  const std::vector<uint8_t> plain = tools::writeArchive(entries, options);
  EXPECT_LT(plain.size(), archive.size());
}

}  // namespace
}  // namespace ykdec
