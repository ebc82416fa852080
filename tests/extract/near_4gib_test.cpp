// Sizes near 4 GiB: a header or a block whose declared size just fits in 32 bits ends
// in RES_NO_MEMORY when memory cannot hold it, never in a size that wrapped on the way
// to the allocator. On a CPU whose size_t has 32 bits the process heap itself refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "encoder/rcm_encoder.h"
#include "extract/extract_file.h"
#include "extract/handmade_archive.h"
#include "io/allocator.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"

namespace ykdec {
namespace {

constexpr uint32_t NEAR_4GIB = 0xFFFFFFF0u;
constexpr bool SIZE_T_IS_32_BITS = sizeof(size_t) == 4;

// Records the largest request, then hands it on.
class LargestRequest final : public Allocator {
 public:
  explicit LargestRequest(Allocator& inner) : inner_(inner) {}
  void* alloc(uint32_t size) override {
    if (size > largest) largest = size;
    return inner_.alloc(size);
  }
  void free(void* block) override { inner_.free(block); }
  uint32_t largest = 0;

 private:
  Allocator& inner_;
};

struct Outcome {
  ResultCode open = RES_OK;
  ResultCode extract = RES_OK;
  uint32_t largestRequest = 0;
};

// Opens `archive` and extracts its first file, with every allocation going to `heap`.
Outcome openAndExtract(std::vector<uint8_t> archive, Allocator& heap) {
  buildCrcTable();
  LargestRequest alloc(heap);
  test::MemoryInStream stream(std::move(archive));
  ArchiveIndex index;
  archiveIndexReset(index);
  Outcome out;
  out.open = openArchive(stream, index, alloc, alloc);
  if (out.open == RES_OK) {
    uint32_t cachedBlock = NO_BLOCK;
    uint8_t* blockBuffer = nullptr;
    uint32_t blockBufferSize = 0;
    uint32_t memberOffset = 0;
    uint32_t memberSize = 0;
    out.extract = extractFile(stream, index, 0, cachedBlock, blockBuffer, blockBufferSize,
                              memberOffset, memberSize, alloc, alloc);
    alloc.free(blockBuffer);
  }
  archiveIndexRelease(index, alloc);
  out.largestRequest = alloc.largest;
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
    test::TrackingAllocator heap;
    heap.capLiveBytes(1u << 30);
    expectNoMemory(c, openAndExtract(c.archive, heap));
    EXPECT_EQ(heap.liveBlocks(), 0u) << c.what;
    EXPECT_EQ(heap.badFrees(), 0u) << c.what;
  }
}

TEST(Near4GiB, ProcessHeapOfA32BitCpuRefusesIt) {
  if (!SIZE_T_IS_32_BITS) GTEST_SKIP() << "size_t has more than 32 bits here";
  for (const HugeCase& c : hugeCases()) {
    HeapAllocator heap;
    expectNoMemory(c, openAndExtract(c.archive, heap));
  }
}

}  // namespace
}  // namespace ykdec
