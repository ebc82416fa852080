// Parallel block reader: the same results in the same order for every
// thread count and budget, the budget held, and the members that survive a
// damaged block.
#include "parallel/block_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meta/entry_metadata.h"
#include "support/archive_fixture.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec {
namespace {

using test::MemoryInStream;
using test::TrackingAllocator;

// Hands out a new stream over the same bytes for each call, so that workers do not share a read
// position. Whoever opens a stream must give it back to closeStream, which deletes it.
class MemorySource final : public StreamSource {
 public:
  explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  InStream* openStream() override { return new MemoryInStream(bytes_, 1000); }
  void closeStream(InStream* stream) override { delete stream; }

 private:
  // A reference, not a copy: the vector has to outlive this source and the streams opened from it.
  const std::vector<uint8_t>& bytes_;
};

std::vector<uint8_t> pseudoText(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> out;
  uint32_t x = seed;
  while (out.size() < size) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same text on any platform. Seed 0
    // yields x = 12345, whose upper 16 bits are 0, and the first word is "w0 ".
    x = x * 1103515245u + 12345u;
    // Appended piece by piece: the operator+ form trips a false -Wrestrict of GCC 12 at -O3.
    std::string word = "w";
    word += std::to_string((x >> 16) % 97);
    word += ' ';
    out.insert(out.end(), word.begin(), word.end());
  }
  // The last word may overshoot, so the text is cut to the exact size asked for.
  out.resize(size);
  return out;
}

// Files of 3 KB to 20 KB in blocks of three members each.
std::vector<tools::WriterEntry> entries(uint32_t count) {
  std::vector<tools::WriterEntry> out;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    // Sizes grow by 1700 bytes per file: 3000, 4700, 6400 and so on. The index is also the seed,
    // so the contents differ.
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

// An independent copy of one result, needed because the reader takes the block's buffer back on
// release. The defaulted comparison covers all fields, bytes included.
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
  uint32_t streamed = 0;
};

// A streamed block as a whole one reads: its bytes, and for each member
// the code memberCheck gives for it.
Seen collectStreamed(ParallelBlockReader& reader, BlockResult& r, const ArchiveIndex& index) {
  Seen s{r.block, RES_OK, RES_OK, 0, {}, {}};
  std::vector<MemberVerdict> verdicts;
  StreamPiece piece{};
  while (reader.nextPiece(r, piece)) {
    if (piece.kind == PieceKind::bytes)
      s.bytes.insert(s.bytes.end(), piece.data, piece.data + piece.size);
    if (piece.kind == PieceKind::memberEnd) {
      EXPECT_EQ(piece.member, verdicts.size());
      verdicts.push_back(piece.verdict);
    }
  }
  s.code = r.code;
  s.decodeCode = r.decodeCode;
  s.valid = r.valid;
  for (uint32_t f = index.blockFirstFile[r.block];
       f < index.catalogue.fileCount && index.fileBlock[f] == r.block; ++f) {
    const uint32_t k = f - index.blockFirstFile[r.block];
    if (k >= verdicts.size()) {
      s.members.push_back(r.code != RES_OK ? r.code : RES_FAIL);
    } else if (verdicts[k] == MemberVerdict::unchecked) {
      s.members.push_back(r.code);
    } else {
      s.members.push_back(verdicts[k] == MemberVerdict::intact ? RES_OK : RES_FAIL);
    }
  }
  return s;
}

// `dataBytes`, when given, is what the workers read (a copy cut short);
// the header comes from `archive`.
ReadRun readAll(const std::vector<uint8_t>& archive, uint32_t threads, uint64_t budget,
                const uint8_t* wanted = nullptr, const std::vector<uint8_t>* dataBytes = nullptr,
                bool recordedDistances = false) {
  test::ArchiveFixture fixture;
  MetadataCollector collector(fixture.mainAlloc);
  test::OpenOptions options;
  options.sink = &collector;
  EXPECT_EQ(fixture.open(archive, options), RES_OK);
  const ArchiveIndex& index = fixture.index;
  uint64_t* distances = nullptr;
  if (recordedDistances) {
    EXPECT_EQ(readBlockMaxDistances(collector, index.catalogue, distances, fixture.mainAlloc),
              RES_OK);
  }
  collector.release();
  TrackingAllocator readerAlloc;
  MemorySource source(dataBytes != nullptr ? *dataBytes : archive);
  ReadRun run;
  {
    ParallelBlockReader reader(index, source, readerAlloc);
    EXPECT_EQ(reader.start(wanted, BlockReaderSettings{threads, budget, distances}), RES_OK);
    BlockResult r{};
    while (reader.next(r)) {
      if (r.stream != nullptr) {
        run.seen.push_back(collectStreamed(reader, r, index));
        ++run.streamed;
        reader.release(r);
        continue;
      }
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
  fixture.mainAlloc.free(distances);
  EXPECT_EQ(readerAlloc.liveBlocks(), 0u);
  return run;
}

TEST(BlockReaderTest, AHeaderWithoutEntriesHasNoBlockToRead) {
  // A header that ends after its streams info lists a block but no entries, and so no
  // maps from blocks to entries; the reader once read those absent maps.
  tools::TestWriterOptions options;
  options.filesSection = false;
  const std::vector<uint8_t> archive = tools::writeArchive(entries(3), options);
  for (const uint32_t threads : {1u, 3u}) EXPECT_TRUE(readAll(archive, threads, 1).seen.empty());
}

TEST(BlockReaderTest, EveryThreadCountAndBudgetGivesTheSameBlocks) {
  for (const auto method : {tools::WriterMethod::rcm, tools::WriterMethod::copy}) {
    tools::ArchiveLayout layout;
    std::vector<uint8_t> archive =
        tools::writeArchive(entries(14), threePerBlock(method, 14), &layout);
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
          uint64_t largestStream = 0;
          for (const uint64_t size : layout.blockOutputSizes) {
            largest = std::max(largest, size);
            largestStream = std::max(largestStream, streamedBlockCost(size, UINT64_MAX, budget));
          }
          // Blocks larger than the budget are streamed, each holding its
          // window and queue instead of its output.
          const uint64_t perBlock = budget < largest ? largestStream : largest;
          EXPECT_LE(run.peak, std::max(budget, perBlock));
          EXPECT_LE(run.peak, 2 * uint64_t{threads} * perBlock);  // two blocks per worker
          EXPECT_EQ(run.streamed != 0, budget < largest);
        }
      }
      const bool isDamaged = bytes == &damaged;
      for (const Seen& s : reference.seen) {
        EXPECT_EQ(s.code != RES_OK, isDamaged && s.block == 1) << s.block;
      }
    }
  }
}

// A streamed block holds its recorded largest distance as its history where
// the budget allows; without the record it holds what the budget allows and
// reads the rest from a far history on disk (a block whose matches reach
// 600,000 bytes back, streamed with less history, only decodes so).
TEST(BlockReaderTest, StreamedBlocksKeepTheRecordedDistanceOrUseAFarHistory) {
  // Noise and a copy of it from 600,000 back: the copy is the only match worth
  // taking, so the block's largest distance is 600,000 whatever the finder.
  std::vector<uint8_t> data(700000);
  uint32_t x = 5;
  for (uint8_t& byte : data) byte = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  std::vector<uint8_t> repeat(data.begin() + 100000, data.begin() + 700000);
  data.insert(data.end(), repeat.begin(), repeat.end());
  // Eight copies of 150,000 bytes: whatever the finder meets further back, the
  // same bytes stand 150,000 nearer, so no match needs to reach further.
  std::vector<uint8_t> nearData;
  const std::vector<uint8_t> period = pseudoText(150000, 6);
  for (int i = 0; i < 8; ++i) nearData.insert(nearData.end(), period.begin(), period.end());
  std::vector<tools::WriterEntry> files = {tools::fileEntry("far", data),
                                           tools::fileEntry("near", nearData)};
  for (auto& e : files) e.mode = 0644;  // metadata: the writer records the distances
  tools::TestWriterOptions options;
  options.layout = tools::BlockLayout::blockPerFile;
  const std::vector<uint8_t> archive = tools::writeArchive(files, options);
  const ReadRun reference = readAll(archive, 1, UINT64_MAX);
  ASSERT_EQ(reference.seen.size(), 2u);
  EXPECT_EQ(reference.seen[0].bytes, data);
  EXPECT_EQ(reference.seen[1].bytes, nearData);
  // Below both outputs; the far block's distance and its stream's buffers do not fit in
  // it, the near block's do.
  const uint64_t budget = 1000000;
  const uint8_t nearOnly[2] = {0, 1};
  for (const uint32_t threads : {1u, 4u}) {
    const ReadRun recorded = readAll(archive, threads, budget, nullptr, nullptr, true);
    const ReadRun unrecorded = readAll(archive, threads, budget, nullptr, nullptr, false);
    EXPECT_EQ(recorded.streamed, 2u);
    EXPECT_EQ(unrecorded.streamed, 2u);
    EXPECT_TRUE(recorded.seen == reference.seen);
    EXPECT_TRUE(unrecorded.seen == reference.seen);
    EXPECT_LE(recorded.peak, budget);
    EXPECT_LE(unrecorded.peak, budget);
    // The near block's recorded distance is far below what the budget holds.
    const ReadRun nearRecorded = readAll(archive, threads, budget, nearOnly, nullptr, true);
    const ReadRun nearUnrecorded = readAll(archive, threads, budget, nearOnly, nullptr, false);
    ASSERT_EQ(nearRecorded.seen.size(), 1u);
    EXPECT_TRUE(nearRecorded.seen[0].bytes == nearData);
    EXPECT_LT(nearRecorded.peak, nearUnrecorded.peak);
  }
}

TEST(BlockReaderTest, OnlyWantedBlocksAreDelivered) {
  const std::vector<uint8_t> archive =
      tools::writeArchive(entries(9), threePerBlock(tools::WriterMethod::rcm, 9));
  // One flag per block: nine files make three blocks, and only the middle one is asked for.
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
      {"copy, byte changed in member 2",
       tools::WriterMethod::copy,
       false,
       {RES_OK, RES_FAIL, RES_OK}},
      {"copy, stream cut in member 3",
       tools::WriterMethod::copy,
       true,
       {RES_OK, RES_OK, RES_CORRUPT_DATA}},
      {"rcm, stream cut in member 3",
       tools::WriterMethod::rcm,
       true,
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
      for (const uint64_t budget : {UINT64_MAX, uint64_t{1000}}) {  // whole, streamed
        const ReadRun run = readAll(archive, threads, budget, nullptr, &data);
        ASSERT_EQ(run.seen.size(), 1u);
        EXPECT_EQ(run.streamed, budget == UINT64_MAX ? 0u : 1u);
        EXPECT_NE(run.seen[0].code, RES_OK);
        EXPECT_EQ(run.seen[0].members, c.members);
      }
    }
  }
}

}  // namespace
}  // namespace ykdec

namespace ykdec {
namespace {

TEST(BlockFaultTest, TellsAShortOutputFromACrcMismatch) {
  struct Case {
    ResultCode code, decodeCode;
    uint32_t valid;
    BlockFault fault;
  };
  const Case cases[] = {
      {RES_OK, RES_OK, 100, BlockFault::none},
      {RES_CORRUPT_DATA, RES_CORRUPT_DATA, 40, BlockFault::decode},
      {RES_FAIL, RES_OK, 60, BlockFault::shortOutput},  // an early end marker
      {RES_FAIL, RES_OK, 100, BlockFault::crcMismatch},
  };
  for (const Case& c : cases) {
    BlockResult r{};
    r.code = c.code;
    r.decodeCode = c.decodeCode;
    r.outputSize = 100;
    r.valid = c.valid;
    EXPECT_EQ(blockFault(r), c.fault) << c.valid;
  }
}

}  // namespace
}  // namespace ykdec
