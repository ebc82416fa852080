// Sizes near 4 GiB: a header or a block whose declared size just fits in 32 bits ends
// in RES_NO_MEMORY when memory cannot hold it, never in a size that wrapped on the way
// to the allocator. On a CPU whose size_t has 32 bits the process heap itself refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/rcm_encoder.h"
#include "extract/handmade_archive.h"
#include "support/archive_fixture.h"

namespace ykdec {
namespace {

constexpr uint32_t NEAR_4GIB = 0xFFFFFFF0u;
constexpr bool SIZE_T_IS_32_BITS = sizeof(size_t) == 4;

struct Outcome {
  ResultCode open = RES_OK;
  ResultCode extract = RES_OK;
  uint32_t largestRequest = 0;
};

// Opens `archive` and extracts its first file, with every allocation going to one
// allocator that holds at most `liveCap` bytes; the fixture checks that nothing leaks.
Outcome openAndExtract(std::vector<uint8_t> archive, uint64_t liveCap) {
  test::ArchiveFixture x;
  x.mainAlloc.capLiveBytes(liveCap);
  Outcome out;
  out.open = x.open(std::move(archive), {.oneAllocator = true});
  if (out.open == RES_OK) out.extract = x.extract(0);
  out.largestRequest = x.mainAlloc.largestRequest();
  return out;
}

struct HugeCase {
  std::string what;
  std::vector<uint8_t> archive;
  bool failsAtOpen;   // the header itself is the large request
  uint32_t declared;  // the size the archive states, which the allocator must be asked for
                      // (plus what the block buffer keeps behind the output), not less
};

std::vector<HugeCase> hugeCases() {
  const std::vector<uint8_t> data(64, 'x');
  test::HandBlock copy;
  copy.packed = data;
  copy.outSize = NEAR_4GIB;
  copy.memberSizes = {NEAR_4GIB};
  copy.names = {"big"};

  test::HandBlock rcm = copy;
  rcm.methodId = {0x03, 0x01, 0x01};
  const auto props = tools::rcmPropertyBytes(93, 0);
  rcm.props.assign(props.begin(), props.end());
  rcm.packed = tools::rcmEncode(data.data(), data.size(), {});

  // Two files: the block buffer also holds their table behind the output, which still
  // fits in 32 bits here.
  test::HandBlock table = copy;
  table.outSize = 0xFFFFFF00u;
  table.memberSizes = {0x10u, 0xFFFFFEF0u};
  table.names = {"small", "big"};

  return {
      {"header of 4 GiB - 16 bytes", tools::signatureHeader(0, NEAR_4GIB, 0), true, NEAR_4GIB},
      {"Copy block of 4 GiB - 16 bytes", test::handArchive(copy), false, NEAR_4GIB},
      {"RCM block of 4 GiB - 16 bytes", test::handArchive(rcm), false, NEAR_4GIB},
      {"block of 4 GiB - 256 bytes with its member table", test::handArchive(table), false,
       0xFFFFFF00u},
  };
}

void expectNoMemory(const HugeCase& c, const Outcome& got) {
  if (c.failsAtOpen) {
    EXPECT_EQ(got.open, RES_NO_MEMORY) << c.what;
  } else {
    ASSERT_EQ(got.open, RES_OK) << c.what;
    EXPECT_EQ(got.extract, RES_NO_MEMORY) << c.what;
  }
  EXPECT_GE(got.largestRequest, c.declared) << c.what;
}

TEST(Near4GiB, AllocatorThatCannotHoldItGivesNoMemoryAndLeaksNothing) {
  for (const HugeCase& c : hugeCases()) {
    SCOPED_TRACE(c.what);
    expectNoMemory(c, openAndExtract(c.archive, 1u << 30));
  }
}

// The allocator without a cap hands every request to the process heap.
TEST(Near4GiB, ProcessHeapOfA32BitCpuRefusesIt) {
  if (!SIZE_T_IS_32_BITS) GTEST_SKIP() << "size_t has more than 32 bits here";
  for (const HugeCase& c : hugeCases()) {
    SCOPED_TRACE(c.what);
    expectNoMemory(c, openAndExtract(c.archive, UINT64_MAX));
  }
}

}  // namespace
}  // namespace ykdec
