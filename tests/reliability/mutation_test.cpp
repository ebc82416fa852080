// mutation_test.cpp: damaged archives, in process. Every writer-made feature archive is
// mutated a few hundred times by a seeded generator (bit flips, byte changes,
// truncations, insertions, most with both header CRCs recomputed so that the damage
// reaches the header reader and the decoders) and opened and tested as `t` does: every
// outcome is a known code, nothing damaged passes its CRC, nothing leaks.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "archive_runner.h"
#include "seed_corpus.h"
#include "support/memory_in_stream.h"
#include "support/mutate.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec::test {
namespace {

constexpr int MUTATIONS_PER_ARCHIVE = 300;
/// Damaged sizes may ask for gigabytes; beyond this the allocators say no, as a small
/// machine would, and the run must end with RES_NO_MEMORY.
constexpr uint64_t LIVE_BYTES_CAP = 32u << 20;

fuzz::ArchiveRun runArchive(const std::vector<uint8_t>& bytes, uint32_t pieceLimit) {
  MemoryInStream stream(bytes, pieceLimit);
  TrackingAllocator mainAlloc;
  TrackingAllocator tempAlloc;
  mainAlloc.capLiveBytes(LIVE_BYTES_CAP);
  tempAlloc.capLiveBytes(LIVE_BYTES_CAP);
  fuzz::ArchiveRun run = fuzz::testArchive(stream, mainAlloc, tempAlloc);
  if (run.violation == nullptr && (mainAlloc.badFrees() != 0 || tempAlloc.badFrees() != 0))
    run.violation = "a block was freed that the allocator never gave out";
  return run;
}

// Damage mostly in the header at the end, where the structure is, and usually with both
// header CRCs made right again so that the damage reaches the readers and decoders.
std::vector<uint8_t> damage(const std::vector<uint8_t>& in, std::mt19937& rng) {
  std::vector<uint8_t> out = test::mutate(in, rng, 200);
  if (rng() % 8 != 0) tools::recomputeArchiveCrcs(out);
  return out;
}

TEST(Mutation, FeatureArchivesTestCleanBeforeDamage) {
  for (const fuzz::NamedInput& archive : fuzz::featureArchives()) {
    SCOPED_TRACE(archive.name);
    for (uint32_t piece : {4096u, 1u, 333u}) {
      const fuzz::ArchiveRun run = runArchive(archive.bytes, piece);
      EXPECT_EQ(run.violation, nullptr) << run.violation;
      EXPECT_EQ(run.finalResult(), RES_OK);
    }
  }
}

TEST(Mutation, DamagedArchivesEndWithKnownCodesAndNoLeak) {
  std::mt19937 rng(0x596B0005);
  std::map<ResultCode, int> outcomes;
  for (const fuzz::NamedInput& archive : fuzz::featureArchives()) {
    SCOPED_TRACE(archive.name);
    for (int m = 0; m < MUTATIONS_PER_ARCHIVE; ++m) {
      const std::vector<uint8_t> damaged = damage(archive.bytes, rng);
      const uint32_t piece = m % 5 == 0 ? 7 : 4096;
      const fuzz::ArchiveRun run = runArchive(damaged, piece);
      ASSERT_EQ(run.violation, nullptr) << run.violation << " (mutation " << m << ")";
      ASSERT_TRUE(fuzz::isKnownResult(run.finalResult())) << run.finalResult();
      ++outcomes[run.finalResult()];
    }
  }
  // The damage has to reach past the CRC checks: the readers and decoders must see it.
  EXPECT_GT(outcomes[RES_OK], 0);
  EXPECT_GT(outcomes[RES_BAD_ARCHIVE], 0);
  EXPECT_GT(outcomes[RES_FAIL], 0);
  EXPECT_GT(outcomes[RES_CORRUPT_DATA] + outcomes[RES_UNSUPPORTED], 0);
}

}  // namespace
}  // namespace ykdec::test
