// allocation_failure_test.cpp: every allocation of opening and testing a realistic
// archive, failed in turn, ends the run with RES_NO_MEMORY and leaves nothing alive.
#include <gtest/gtest.h>

#include <vector>

#include "archive_runner.h"
#include "seed_corpus.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec::test {
namespace {

using tools::dirEntry;
using tools::fileEntry;

/// A packed header, several blocks of both methods, solid members, members of size 0,
/// an empty file, a directory and non-ASCII names.
std::vector<uint8_t> realisticArchive(bool twoHeaderLevels) {
  // The entries below hold six members with data or a forced slot: a, zero, b, the emoji name, c
  // and d. They match the 3 + 1 + 2 of blockMemberCounts, so adding or dropping a file means
  // changing those counts too.
  tools::TestWriterOptions options;
  options.packedHeader = true;
  options.headerPackLevels = twoHeaderLevels ? 2 : 1;
  options.blockMemberCounts = {3, 1, 2};
  options.blockMethods = {tools::WriterMethod::rcm, tools::WriterMethod::copy,
                          tools::WriterMethod::rcm};
  // This quirk gives "zero" a place among the block members although it has no bytes, while
  // "empty" stays without one. Both kinds of empty file are thus in the archive.
  options.entryQuirks["zero"].emptyAsMember = true;
  return tools::writeArchive(
      {dirEntry("d\xC3\xA9j\xC3\xA0"), fileEntry("d\xC3\xA9j\xC3\xA0/a", fuzz::sampleData(3000, 1)),
       fileEntry("zero", std::vector<uint8_t>{}), fileEntry("b", fuzz::sampleData(500, 2)), fileEntry("empty", std::string()),
       fileEntry("\xF0\x9F\x98\x80", fuzz::sampleData(800, 3)),
       fileEntry("c", fuzz::sampleData(1200, 4)), fileEntry("d", fuzz::sampleData(64, 5))},
      options);
}

// Allocations of a run in which nothing fails, one count per allocator. They bound the k that the
// test below steps through.
struct Count {
  uint64_t main;
  uint64_t temp;
};

Count allocationsOfCleanRun(const std::vector<uint8_t>& archive) {
  MemoryInStream stream(archive);
  TrackingAllocator mainAlloc;
  TrackingAllocator tempAlloc;
  const fuzz::ArchiveRun run = fuzz::testArchive(stream, mainAlloc, tempAlloc);
  EXPECT_EQ(run.violation, nullptr) << run.violation;
  EXPECT_EQ(run.finalResult(), RES_OK);
  // Eight entries less the directory; both empty files count.
  EXPECT_EQ(run.filesTested, 7u);
  return {mainAlloc.allocations(), tempAlloc.allocations()};
}

TEST(AllocationFailure, EveryFailedAllocationEndsWithNoMemoryAndNoLeak) {
  for (bool twoLevels : {false, true}) {
    SCOPED_TRACE(twoLevels ? "two header levels" : "one header level");
    const std::vector<uint8_t> archive = realisticArchive(twoLevels);
    const Count clean = allocationsOfCleanRun(archive);
    // With a count of 0 the loop over k would not run at all and the test would pass without
    // failing a single allocation.
    ASSERT_GT(clean.main, 5u);
    ASSERT_GT(clean.temp, 5u);
    for (bool inMain : {true, false}) {
      const uint64_t total = inMain ? clean.main : clean.temp;
      // k counts from 1, so k == total is the last allocation of the clean run. A larger k would
      // hit nothing and the run would end with RES_OK.
      for (uint64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE(::testing::Message() << (inMain ? "mainAlloc" : "tempAlloc") << " k=" << k);
        for (bool failAllAfter : {false, true}) {
          // Stream and allocators are new for each run, so that k counts from the start of that
          // run and the block counts below belong to it alone.
          MemoryInStream stream(archive);
          TrackingAllocator mainAlloc;
          TrackingAllocator tempAlloc;
          (inMain ? mainAlloc : tempAlloc).failAt(k, failAllAfter);
          const fuzz::ArchiveRun run = fuzz::testArchive(stream, mainAlloc, tempAlloc);
          EXPECT_EQ(run.violation, nullptr) << run.violation;
          EXPECT_EQ(run.finalResult(), RES_NO_MEMORY);
          EXPECT_EQ(mainAlloc.liveBlocks() + tempAlloc.liveBlocks(), 0u);
          EXPECT_EQ(mainAlloc.badFrees() + tempAlloc.badFrees(), 0u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ykdec::test
