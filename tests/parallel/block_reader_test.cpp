// Parallel block reader: the same results in the same order for every
// thread count and budget, the budget held, and the members that survive a
// damaged block.
#include "parallel/block_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec {
namespace {

using test::MemoryInStream;
using test::TrackingAllocator;

class MemorySource final : public StreamSource {
 public:
  explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  InStream* openStream() override { return new MemoryInStream(bytes_, 1000); }
  void closeStream(InStream* stream) override { delete stream; }

 private:
  const std::vector<uint8_t>& bytes_;
};

std::vector<uint8_t> pseudoText(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> out;
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // Appended piece by piece: the operator+ form trips a false -Wrestrict of GCC 12 at -O3.
    std::string word = "w";
    word += std::to_string((x >> 16) % 97);
    word += ' ';
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(size);
  return out;
}

// Files of 3 KB to 20 KB in blocks of three members each.
std::vector<tools::WriterEntry> entries(uint32_t count) {
  std::vector<tools::WriterEntry> out;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    out.push_back(tools::fileEntry(name, pseudoText(3000 + 1700 * i, i)));
  }
  return out;
}

tools::TestWriterOptions threePerBlock(tools::WriterMethod method, uint32_t files) {
  tools::TestWriterOptions options;
  options.method = method;
  for (uint32_t left = files; left > 0; left -= left < 3 ? left : 3)
    options.blockMemberCounts.push_back(left < 3 ? left : 3);
  return options;
}

struct Seen {
  uint32_t block;
  ResultCode code;
  ResultCode decodeCode;
  uint32_t valid;
  std::vector<uint8_t> bytes;
  std::vector<ResultCode> members;
  bool operator==(const Seen&) const = default;
};

struct ReadRun {
  std::vector<Seen> seen;
  uint64_t peak = 0;
};

// `dataBytes`, when given, is what the workers read (a copy cut short);
// the header comes from `archive`.
ReadRun readAll(const std::vector<uint8_t>& archive, uint32_t threads, uint64_t budget,
            const uint8_t* wanted = nullptr, const std::vector<uint8_t>* dataBytes = nullptr) {
  const test::ArchiveFixture fixture(archive);
  EXPECT_EQ(fixture.opened, RES_OK);
  const ArchiveIndex& index = fixture.index;
  TrackingAllocator readerAlloc;
  MemorySource source(dataBytes != nullptr ? *dataBytes : archive);
  ReadRun run;
  {
    ParallelBlockReader reader(index, source, readerAlloc);
    EXPECT_EQ(reader.start(wanted, BlockReaderSettings{threads, budget}), RES_OK);
    BlockResult r{};
    while (reader.next(r)) {
      Seen s{r.block, r.code, r.decodeCode, r.valid, {r.data, r.data + r.valid}, {}};
      uint64_t offset = 0;
      for (uint32_t f = index.blockFirstFile[r.block];
           f < index.catalogue.fileCount && index.fileBlock[f] == r.block; ++f) {
        s.members.push_back(memberCheck(index, r, f, offset));
        offset += index.catalogue.files[f].size;
      }
      run.seen.push_back(std::move(s));
      reader.release(r);
    }
    run.peak = reader.peakHeldBytes();
  }
  EXPECT_EQ(readerAlloc.liveBlocks(), 0u);
  return run;
}

TEST(BlockReaderTest, EveryThreadCountAndBudgetGivesTheSameBlocks) {
  for (const auto method : {tools::WriterMethod::rcm, tools::WriterMethod::copy}) {
    tools::ArchiveLayout layout;
    std::vector<uint8_t> archive = tools::writeArchive(entries(14), threePerBlock(method, 14),
                                                       &layout);
    std::vector<uint8_t> damaged = archive;
    damaged[layout.blockPackedOffsets[1] + layout.blockPackedSizes[1] / 2] ^= 0x5A;
    for (const auto* bytes : {&archive, &damaged}) {
      const ReadRun reference = readAll(*bytes, 1, UINT64_MAX);
      ASSERT_EQ(reference.seen.size(), 5u);
      for (const uint32_t threads : {2u, 3u, 8u}) {
        for (const uint64_t budget : {uint64_t{1}, uint64_t{60000}, UINT64_MAX}) {
          const ReadRun run = readAll(*bytes, threads, budget);
          EXPECT_TRUE(run.seen == reference.seen) << threads << " threads, budget " << budget;
          uint64_t largest = 0;
          for (const uint64_t size : layout.blockOutputSizes) largest = std::max(largest, size);
          EXPECT_LE(run.peak, std::max(budget, largest));
          EXPECT_LE(run.peak, 2 * uint64_t{threads} * largest);  // two blocks per worker
        }
      }
      const bool isDamaged = bytes == &damaged;
      for (const Seen& s : reference.seen) {
        EXPECT_EQ(s.code != RES_OK, isDamaged && s.block == 1) << s.block;
      }
    }
  }
}

TEST(BlockReaderTest, OnlyWantedBlocksAreDelivered) {
  const std::vector<uint8_t> archive =
      tools::writeArchive(entries(9), threePerBlock(tools::WriterMethod::rcm, 9));
  const uint8_t wanted[3] = {0, 1, 0};
  for (const uint32_t threads : {1u, 4u}) {
    const ReadRun run = readAll(archive, threads, UINT64_MAX, wanted);
    ASSERT_EQ(run.seen.size(), 1u);
    EXPECT_EQ(run.seen[0].block, 1u);
    EXPECT_EQ(run.seen[0].code, RES_OK);
  }
}

// A member is intact when its own CRC matches within the bytes decoded
// before the damage, whatever the block's CRC says.
TEST(BlockReaderTest, MembersBeforeAndBesideTheDamageStayIntact) {
  struct Case {
    const char* what;
    tools::WriterMethod method;
    bool truncate;  // else flip a byte of the middle member (Copy) or near the end (RCM)
    std::vector<ResultCode> members;
  };
  const std::vector<Case> cases = {
      {"copy, byte changed in member 2", tools::WriterMethod::copy, false,
       {RES_OK, RES_FAIL, RES_OK}},
      {"copy, stream cut in member 3", tools::WriterMethod::copy, true,
       {RES_OK, RES_OK, RES_CORRUPT_DATA}},
      {"rcm, stream cut in member 3", tools::WriterMethod::rcm, true,
       {RES_OK, RES_OK, RES_CORRUPT_DATA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::ArchiveLayout layout;
    tools::TestWriterOptions options = threePerBlock(c.method, 3);
    // The last member is the largest, so a cut of a tenth lands in it.
    std::vector<tools::WriterEntry> files = entries(3);
    std::vector<uint8_t> archive = tools::writeArchive(files, options, &layout);
    const uint64_t start = layout.blockPackedOffsets[0];
    const uint64_t size = layout.blockPackedSizes[0];
    std::vector<uint8_t> data = archive;
    if (c.truncate) {
      data.resize(start + size - size / 10);
    } else {
      data[start + files[0].data.size() + 100] ^= 0x01;
    }
    for (const uint32_t threads : {1u, 2u}) {
      const ReadRun run = readAll(archive, threads, UINT64_MAX, nullptr, &data);
      ASSERT_EQ(run.seen.size(), 1u);
      EXPECT_NE(run.seen[0].code, RES_OK);
      EXPECT_EQ(run.seen[0].members, c.members);
    }
  }
}

}  // namespace
}  // namespace ykdec
