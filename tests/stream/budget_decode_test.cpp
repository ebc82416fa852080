// budget_decode_test.cpp: blocks streamed within a memory budget.
//
// Guards against: a block larger than the budget refused or decoded wrongly
// when the archive records no distance, a temporary file made where the
// recorded distance or the budget makes it needless (or for a Copy block),
// and a temporary file left behind.
#include "stream/budget_decode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crc/crc32.h"
#include "extract/extract_file.h"
#include "meta/entry_metadata.h"
#include "support/archive_fixture.h"
#include "support/scratch_dir.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec {
namespace {

using test::ScratchDir;

class CollectingSink final : public BlockSink {
 public:
  ResultCode put(const uint8_t* data, uint32_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return RES_OK;
  }
  std::vector<uint8_t> bytes;
};

// 700 KiB whose last 200 KiB repeat its first: distances of 500 KiB.
std::vector<uint8_t> farRepeats() {
  std::vector<uint8_t> data(500u << 10);
  std::mt19937 rng(9);
  for (auto& b : data) b = static_cast<uint8_t>(rng() % 64);
  data.insert(data.end(), data.begin(), data.begin() + (200 << 10));
  return data;
}

TEST(BudgetDecode, LargeBlocksStreamAgainstAFileOnlyWhenTheyMust) {
  buildCrcTable();
  const std::vector<uint8_t> data = farRepeats();
  const uint64_t kib = 1024;
  const uint64_t unknown = UINT64_MAX;
  struct Case {
    const char* name;
    bool copy;
    uint64_t maxDistance;  // as the archive would record it
    uint64_t budget;
    bool dirExists;
    ResultCode rc;
    bool usedFile;  // a file was made
  };
  std::vector<uint8_t> archives[2];  // RCM, Copy
  for (int copy = 0; copy < 2; ++copy) {
    tools::TestWriterOptions options;
    options.method = copy != 0 ? tools::WriterMethod::copy : tools::WriterMethod::rcm;
    options.encoderLevel = 1;
    archives[copy] = tools::writeArchive({tools::fileEntry("data", data)}, options);
  }
  const Case cases[] = {
      {"no recorded distance, small budget", false, unknown, 300 * kib, true, RES_OK, true},
      {"recorded distance within the budget", false, 500 * kib, 800 * kib, false, RES_OK, false},
      {"recorded distance beyond the budget", false, 500 * kib, 600 * kib, true, RES_OK, true},
      {"budget holds the block", false, unknown, 1024 * kib, false, RES_OK, false},
      {"no folder for the file", false, unknown, 300 * kib, false, RES_FAIL, false},
      {"copy block", true, unknown, 16 * kib, false, RES_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& archive = archives[c.copy ? 1 : 0];
    test::ArchiveFixture x(archive);
    ASSERT_EQ(x.opened, RES_OK);
    const Catalogue& catalogue = x.index.catalogue;
    ASSERT_EQ(seekToBlock(x.stream, x.index, 0), RES_OK);

    ScratchDir dir;
    const std::string folder = c.dirExists ? dir.path().string() : (dir / "none").string();
    CollectingSink sink;
    uint64_t produced = 0;
    bool usedFile = !c.usedFile;
    EXPECT_EQ(streamBlockWithinBudget(catalogue.packedSizes, catalogue.blocks[0], x.stream,
                                      data.size(), c.maxDistance, c.budget, folder.c_str(), sink,
                                      produced, x.tempAlloc, &usedFile),
              c.rc);
    EXPECT_EQ(usedFile, c.usedFile);
    if (c.rc == RES_OK) {
      EXPECT_EQ(produced, data.size());
      EXPECT_TRUE(sink.bytes == data);
      EXPECT_LE(x.tempAlloc.peakBytes(), c.budget + 64 * kib);  // window and probabilities
    } else {
      EXPECT_TRUE(sink.bytes.empty());
    }
    EXPECT_TRUE(test::listDirectory(dir.path()).empty());
  }
}

}  // namespace
}  // namespace ykdec
