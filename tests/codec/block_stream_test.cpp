// block_stream_test.cpp: decodeBlockStream against decodeBlock on the same
// blocks and streams, and the codes that only the streamed form has.
//
// Guards against: a streamed verdict, byte count or output that differs from
// the whole-buffer decoder's on any path (shapes, Copy, RCM, damaged or
// failing streams), codes of the sink or the far history that get mapped,
// a window or array that leaks, and a history plan that overruns its budget.
#include "codec/block_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "codec/block_decoder.h"
#include "codec/block_fixture.h"
#include "codec/far_memory.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"

namespace ykdec {
namespace {

using test::BlockFixture;
using test::COPY;
using test::MemoryFarHistory;
using test::MemoryInStream;
using test::OvergivingStream;
using test::RCM;
using test::RCM_PROPS_93;
using test::rcmStream;
using test::sampleText;
using test::TrackingAllocator;

// Gathers what the decoder hands over, so that the bytes can be compared with the expected text
// even after a failed decode. A put of size 0 fails the test: the decoder must not call the sink
// without data.
class CollectingSink final : public BlockSink {
 public:
  ResultCode put(const uint8_t* data, uint32_t size) override {
    EXPECT_GT(size, 0u);
    // The limit is checked before anything is stored, so a refused piece leaves no part of itself
    // in bytes. With failBeyond 5000, a put that brings the total to 5000 is taken and one that
    // would bring it to 5001 is refused whole. Code 43 differs from the 42 used for failing reads,
    // which shows where a code came from.
    if (bytes.size() + size > failBeyond) return ResultCode{43};
    bytes.insert(bytes.end(), data, data + size);
    return RES_OK;
  }
  std::vector<uint8_t> bytes;
  size_t failBeyond = SIZE_MAX;
};

// One row describes a block and the behaviour of its stream. A packedSize of 0 is replaced in the
// test by the length of bytes, for a stream whose size is not known in the table. When overgiving
// is set, bytes, pieceLimit and the failure fields are not used.
struct Scenario {
  const char* name;
  std::vector<uint8_t> method;
  std::vector<uint8_t> props;
  uint32_t coders, packed;
  std::vector<uint8_t> bytes;  // what the stream holds
  uint32_t packedSize, outSize;
  uint32_t pieceLimit;
  uint64_t failAfter;  // successful reads before the stream fails with failCode
  ResultCode failCode;
  bool overgiving;
};

std::vector<Scenario> scenarios() {
  const std::vector<uint8_t> text = sampleText(30000);
  const std::vector<uint8_t> packed = rcmStream(text);
  const std::vector<uint8_t> marked = rcmStream(text, 93, true);
  std::vector<uint8_t> damaged = packed;
  // Flipping one bit halfway leaves the first half of the stream intact, so output from before the
  // damage can be compared as well as the final code.
  damaged[damaged.size() / 2] ^= 0x10;
  const uint32_t n = static_cast<uint32_t>(text.size());
  const uint32_t p = static_cast<uint32_t>(packed.size());
  const uint64_t never = UINT64_MAX;
  // Some rows differ from a plain decode only in their sizes: the marked stream is asked for 10
  // bytes more than the text holds, so its end marker comes before the output is full, and "packed
  // size short" declares 3 bytes fewer than the stream has.
  return {
      {"two coders", COPY, {}, 2, 1, text, n, n, 4096, never, RES_OK, false},
      {"no packed stream", RCM, RCM_PROPS_93, 1, 0, packed, p, n, 4096, never, RES_OK, false},
      {"other method", {0x21}, {}, 1, 1, text, n, n, 4096, never, RES_OK, false},
      {"copy", COPY, {}, 1, 1, text, n, n, 4096, never, RES_OK, false},
      {"copy, one-byte pieces", COPY, {}, 1, 1, text, 999, 999, 1, never, RES_OK, false},
      {"copy, sizes differ", COPY, {}, 1, 1, text, n, n - 1, 4096, never, RES_OK, false},
      {"copy, stream ends early",
       COPY,
       {},
       1,
       1,
       sampleText(7000),
       n,
       n,
       4096,
       never,
       RES_OK,
       false},
      {"copy, read fails", COPY, {}, 1, 1, text, n, n, 4096, 2, ResultCode{42}, false},
      {"copy, overgiving", COPY, {}, 1, 1, {}, 100, 100, 4096, never, RES_OK, true},
      {"rcm", RCM, RCM_PROPS_93, 1, 1, packed, p, n, 4096, never, RES_OK, false},
      {"rcm, one-byte pieces", RCM, RCM_PROPS_93, 1, 1, packed, p, n, 1, never, RES_OK, false},
      {"rcm, other shape",
       RCM,
       {0, 0, 0, 0, 0},
       1,
       1,
       rcmStream(text, 0),
       0,
       n,
       4096,
       never,
       RES_OK,
       false},
      {"rcm, output cut", RCM, RCM_PROPS_93, 1, 1, packed, p, 777, 4096, never, RES_OK, false},
      {"rcm, empty output", RCM, RCM_PROPS_93, 1, 1, packed, p, 0, 4096, never, RES_OK, false},
      {"rcm, early end marker", RCM, RCM_PROPS_93, 1, 1, marked,
       static_cast<uint32_t>(marked.size()), n + 10, 4096, never, RES_OK, false},
      {"rcm, unusable properties",
       RCM,
       {225, 0, 0, 0, 0},
       1,
       1,
       packed,
       p,
       n,
       4096,
       never,
       RES_OK,
       false},
      {"rcm, damaged", RCM, RCM_PROPS_93, 1, 1, damaged, p, n, 4096, never, RES_OK, false},
      {"rcm, packed size short", RCM, RCM_PROPS_93, 1, 1, packed, p - 3, n, 256, never, RES_OK,
       false},
      {"rcm, read fails at once", RCM, RCM_PROPS_93, 1, 1, packed, p, n, 256, 0, RES_NO_MEMORY,
       false},
      {"rcm, read fails later", RCM, RCM_PROPS_93, 1, 1, packed, p, n, 256, 2, ResultCode{42},
       false},
      {"rcm, read says corrupt", RCM, RCM_PROPS_93, 1, 1, packed, p, n, 256, 2, RES_CORRUPT_DATA,
       false},
      {"rcm, overgiving", RCM, RCM_PROPS_93, 1, 1, {}, p, n, 4096, never, RES_OK, true},
  };
}

// Builds a fresh stream on each call, because a decode uses up the one it reads. The caller
// dereferences the returned temporary inside the call's argument list, which keeps it alive until
// that call has returned.
std::unique_ptr<InStream> streamOf(const Scenario& c) {
  if (c.overgiving) return std::make_unique<OvergivingStream>();
  auto stream = std::make_unique<MemoryInStream>(c.bytes, c.pieceLimit);
  if (c.failAfter != UINT64_MAX) stream->failReadsAfter(c.failAfter, c.failCode);
  return stream;
}

// Decodes each scenario once into a whole buffer, then takes that code, byte count and output as
// the expected result for the streamed form at five history sizes.
TEST(BlockStream, AgreesWithTheWholeBufferDecoder) {
  for (const Scenario& c : scenarios()) {
    BlockFixture f(c.method, c.props, c.coders, c.packed);
    const uint32_t sizes[2] = {
        c.packedSize == 0 ? static_cast<uint32_t>(c.bytes.size()) : c.packedSize, 5};
    std::vector<uint8_t> whole(c.outSize, 0xEE);
    uint32_t produced = 0;
    uint32_t written = 0;
    TrackingAllocator wholeAlloc;
    const ResultCode wholeRc = decodeBlock(sizes, f.block, *streamOf(c), whole.data(), c.outSize,
                                           produced, wholeAlloc, &written);
    // Cut to the bytes really written, not to the size asked for, so that a failing scenario also
    // compares the output made before the failure.
    whole.resize(written);
    for (uint32_t history : {0u, 1u, 100u, 4096u, 1u << 20}) {
      SCOPED_TRACE(testing::Message() << c.name << ", history " << history);
      // A new far history for every run: it finds bytes by their position since its first keep, so
      // leftovers from an earlier run would shift every read.
      MemoryFarHistory far;
      CollectingSink sink;
      TrackingAllocator alloc;
      // Starts at a value other than 0, so a decoder that forgets to set the count is noticed even
      // where nothing is written.
      uint64_t streamed = 99;
      const ResultCode rc = decodeBlockStream(sizes, f.block, *streamOf(c), c.outSize, sink,
                                              {history, 37, &far}, streamed, alloc);
      EXPECT_EQ(rc, wholeRc);
      EXPECT_EQ(streamed, written);
      EXPECT_EQ(sink.bytes == whole, true);
      EXPECT_EQ(alloc.liveBlocks(), 0u);
      EXPECT_EQ(alloc.badFrees(), 0u);
      EXPECT_EQ(far.badReads(), 0u);
      // The window is the history plus a chunk (37 rounded up to 48), or the
      // output when smaller; beside it only the probabilities.
      if (wholeRc == RES_OK && methodIdEquals(f.coders[0].method, RCM_METHOD_ID)) {
        // The whole-buffer run's peak stands for the probabilities. With history 100 and 30000
        // bytes of output the window may add 148 bytes; with history 4096 and an output of 777 it
        // may add only 777.
        EXPECT_LE(alloc.peakBytes(),
                  std::min<uint64_t>(history + 48, c.outSize) + wholeAlloc.peakBytes());
      }
    }
  }
}

// Codes that only the streamed form meets go up unchanged, never mapped.
TEST(BlockStream, SinkAndFarHistoryCodesPassUnchanged) {
  const std::vector<uint8_t> text = sampleText(200000);
  const std::vector<uint8_t> packed = rcmStream(text);
  const uint32_t sizes[1] = {static_cast<uint32_t>(packed.size())};
  const uint32_t n = static_cast<uint32_t>(text.size());
  BlockFixture rcm(RCM, RCM_PROPS_93);
  BlockFixture copy(COPY, {});
  struct Case {
    const char* name;
    const BlockFixture* block;
    uint32_t history;
    // Runs on the new sink and far history before the decode, to set the one failure that the case
    // is about.
    std::function<void(CollectingSink&, MemoryFarHistory&)> arrange;
    bool withFar;
    ResultCode rc;
  };
  // History 16 makes the decoder turn to the far history for longer distances, which brings out a
  // failing read or a missing far history. With a history of n the window can hold the entire
  // output, so the decode succeeds with none.
  const Case cases[] = {
      {"sink fails, copy", &copy, 0,
       [](CollectingSink& s, MemoryFarHistory&) { s.failBeyond = 5000; }, true, 43},
      {"sink fails, rcm", &rcm, 1000,
       [](CollectingSink& s, MemoryFarHistory&) { s.failBeyond = 5000; }, true, 43},
      {"far keep fails", &rcm, 1000, [](CollectingSink&, MemoryFarHistory& h) { h.failKeeps(); },
       true, RES_NO_MEMORY},
      {"far read fails", &rcm, 16, [](CollectingSink&, MemoryFarHistory& h) { h.failReads(); },
       true, 42},
      {"no far history", &rcm, 16, [](CollectingSink&, MemoryFarHistory&) {}, false,
       RES_UNSUPPORTED},
      {"history holds the block", &rcm, n,
       [](CollectingSink&, MemoryFarHistory& h) { h.failKeeps(); }, false, RES_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool isCopy = c.block == &copy;
    MemoryInStream stream(isCopy ? text : packed);
    // Copy passes its input through unchanged, so its packed size is the text's own length, not
    // that of the RCM stream.
    const uint32_t copySizes[1] = {n};
    CollectingSink sink;
    MemoryFarHistory far;
    c.arrange(sink, far);
    TrackingAllocator alloc;
    uint64_t produced = 0;
    EXPECT_EQ(decodeBlockStream(isCopy ? copySizes : sizes, c.block->block, stream, n, sink,
                                {c.history, 4096, c.withFar ? &far : nullptr}, produced, alloc),
              c.rc);
    // The count covers only what the sink accepted; a refused piece must not be included. What was
    // delivered before a failure must still be a correct beginning of the text.
    EXPECT_EQ(produced, sink.bytes.size());
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), text.begin()));
    EXPECT_EQ(alloc.liveBlocks(), 0u);
  }
}

// Fails the first allocation, then the second. Either way the call must release what it already
// holds and must not have touched the stream, so both allocations have to come before the first
// read. The missing far history must not change the code, although the 5000-byte output exceeds
// the history of 100.
TEST(BlockStream, WindowThatCannotBeHadIsNoMemory) {
  const std::vector<uint8_t> text = sampleText(5000);
  const std::vector<uint8_t> packed = rcmStream(text);
  const uint32_t sizes[1] = {static_cast<uint32_t>(packed.size())};
  BlockFixture f(RCM, RCM_PROPS_93);
  for (uint64_t failing : {1u, 2u}) {
    MemoryInStream stream(packed);
    CollectingSink sink;
    TrackingAllocator alloc;
    alloc.failAt(failing);
    uint64_t produced = 0;
    EXPECT_EQ(decodeBlockStream(sizes, f.block, stream, text.size(), sink, {100, 100, nullptr},
                                produced, alloc),
              RES_NO_MEMORY);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(stream.readCount(), 0u);
  }
}

// The rows expect the history to be the smallest of the output size, the largest distance and the
// budget less the 4096-byte chunk. A far history is needed only when the budget or the 32-bit
// limit is what cuts it: 100 MiB with distances up to 8 MiB needs 8 MiB and no far history, while
// distances up to 80 MiB get 64 MiB less 4096 and need one. A budget of 10, smaller than the
// chunk, must give 0 and not wrap around.
TEST(BlockStream, HistoryPlanStaysWithinTheBudget) {
  struct Case {
    uint64_t outSize, maxDistance, budget;
    HistoryPlan plan;
  };
  // Held in 64 bits so that 5000 * mib, which is 5242880000, does not overflow.
  const uint64_t mib = 1u << 20;
  const uint64_t unknown = UINT64_MAX;
  for (const Case& c : {Case{10 * mib, unknown, 64 * mib, {10 * mib, false}},
                        Case{100 * mib, unknown, 64 * mib, {64 * mib - 4096, true}},
                        Case{100 * mib, 8 * mib, 64 * mib, {8 * mib, false}},
                        Case{100 * mib, 0, 64 * mib, {0, false}},
                        Case{100 * mib, 80 * mib, 64 * mib, {64 * mib - 4096, true}},
                        Case{5000 * mib, unknown, 8000 * mib, {0xFFFFFFF0u - 4096, true}},
                        Case{100, unknown, 10, {0, true}}}) {
    SCOPED_TRACE(c.outSize);
    const HistoryPlan plan = planHistory(c.outSize, c.maxDistance, 4096, c.budget);
    EXPECT_EQ(plan.historySize, c.plan.historySize);
    EXPECT_EQ(plan.needsFar, c.plan.needsFar);
  }
}

}  // namespace
}  // namespace ykdec
