// block_decoder_test.cpp: decodeBlock's shape and method checks, both paths
// and its mapping of result codes.
//
// Guards against: reading before an unsupported shape is refused, a method
// id matched on a prefix, a Copy path that trusts the stream's counts or
// loses the count of bytes already copied, an RCM path that reads past its
// packed stream, leaks or mis-sizes the probability array, or passes
// codes up unmapped.
#include "codec/block_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/block_fixture.h"
#include "encoder/rcm_encoder.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"

namespace ykdec {
namespace {

using test::BlockFixture;
using test::COPY;
using test::MemoryInStream;
using test::OvergivingStream;
using test::RCM;
using test::RCM_PROPS_93;
using test::rcmStream;
using test::sampleText;
using test::TrackingAllocator;

// Runs decodeBlock on hand-built blocks over in-memory streams and checks the result code, the
// bytes produced, and often how much was read and allocated. Each decodeBlock test goes through
// one helper, which supplies the output buffer and checks the allocator afterwards. The tests move
// from refusals made before any read, through the Copy path, to the RCM path and its failures. The
// last one drives PackedStreamInput directly, which caps what a decoder may take from the stream.
struct Outcome {
  ResultCode rc;
  uint32_t produced;
  std::vector<uint8_t> out;
};

// Makes one decodeBlock call into a fresh buffer. The count starts at 999, so a test that expects
// 0 proves that decodeBlock set it on failure too. The leak checks sit here so that they cover
// error returns as well as successes.
Outcome run(const BlockFixture& f, uint32_t packedSize, InStream& stream, uint32_t outSize,
        TrackingAllocator& alloc) {
  Outcome r{RES_OK, 999, std::vector<uint8_t>(outSize, 0xEE)};
  // Two sizes are needed because one shape case declares two packed streams. The second value
  // differs from the real size, so picking the wrong element would show up.
  const uint32_t sizes[2] = {packedSize, 5};
  r.rc = decodeBlock(sizes, f.block, stream, r.out.data(), outSize, r.produced, alloc);
  EXPECT_EQ(alloc.liveBlocks(), 0u) << "probability array leaked";
  EXPECT_EQ(alloc.badFrees(), 0u);
  return r;
}

TEST(BlockDecoder, UnsupportedShapesAreRefusedBeforeAnyRead) {
  struct Case {
    uint32_t coders;
    uint32_t packed;
  };
  // One coder with one packed stream is the only shape the other tests decode; these cases change
  // one or both counts, including to zero.
  for (const Case& c : {Case{2, 1}, Case{1, 2}, Case{1, 0}, Case{0, 1}, Case{0, 0}}) {
    for (const auto& method : {COPY, RCM}) {
      SCOPED_TRACE(testing::Message() << c.coders << " coders, " << c.packed << " packed");
      BlockFixture f(method, RCM_PROPS_93, c.coders, c.packed);
      MemoryInStream stream(std::vector<uint8_t>(16, 0));
      TrackingAllocator alloc;
      // Both sizes are 16, so a Copy block would succeed if its shape were let through; the
      // refusal has to come from the counts.
      const Outcome r = run(f, 16, stream, 16, alloc);
      EXPECT_EQ(r.rc, RES_UNSUPPORTED);
      EXPECT_EQ(r.produced, 0u);
      EXPECT_EQ(stream.readCount(), 0u);
      EXPECT_EQ(alloc.allocations(), 0u);
    }
  }
}

TEST(BlockDecoder, MethodIdsMatchOnLengthAndBytes) {
  const std::vector<uint8_t> data = sampleText(3000);
  const std::vector<uint8_t> packed = rcmStream(data);
  struct Case {
    const char* name;
    std::vector<uint8_t> method;
    bool rcm;  // feed an RCM stream (else the plain bytes)
    ResultCode rc;
  };
  // The refused ids lie close to the accepted ones: {03 01 01 00} shares all three RCM bytes and
  // {03 01} is their prefix. Comparing only the common bytes would accept both.
  const Case cases[] = {
      {"copy", {0x00}, false, RES_OK},
      {"rcm", {0x03, 0x01, 0x01}, true, RES_OK},
      {"rcm id with a fourth byte", {0x03, 0x01, 0x01, 0x00}, true, RES_UNSUPPORTED},
      {"rcm prefix", {0x03, 0x01}, true, RES_UNSUPPORTED},
      {"other rcm-like id", {0x03, 0x01, 0x02}, true, RES_UNSUPPORTED},
      {"copy id with a second byte", {0x00, 0x00}, false, RES_UNSUPPORTED},
      {"empty id", {}, false, RES_UNSUPPORTED},
      {"other method", {0x21}, false, RES_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockFixture f(c.method, RCM_PROPS_93);
    const std::vector<uint8_t>& input = c.rcm ? packed : data;
    MemoryInStream stream(input);
    TrackingAllocator alloc;
    const Outcome r = run(f, static_cast<uint32_t>(input.size()), stream,
                      static_cast<uint32_t>(data.size()), alloc);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == RES_OK) {
      EXPECT_EQ(r.produced, data.size());
      EXPECT_TRUE(r.out == data);
    } else {
      // An unknown method must be refused before the stream is touched.
      EXPECT_EQ(stream.readCount(), 0u);
    }
  }
  // Bytes beyond the id's length do not take part.
  BlockFixture f(RCM, RCM_PROPS_93);
  // The length stays 3, so index 3 is the first byte past the id and the block must still decode.
  f.coders[0].method.bytes[3] = 0x7F;
  MemoryInStream stream(packed);
  TrackingAllocator alloc;
  EXPECT_EQ(run(f, static_cast<uint32_t>(packed.size()), stream,
                static_cast<uint32_t>(data.size()), alloc).rc,
            RES_OK);
}

TEST(BlockDecoder, CopyPath) {
  const std::vector<uint8_t> data = sampleText(10000);
  struct Case {
    const char* name;
    uint32_t packedSize;
    uint32_t outSize;
    size_t streamBytes;  // bytes of `data` the stream holds
    uint32_t pieceLimit;
    uint64_t failAfter;  // successful reads before the stream fails
    ResultCode failCode;
    ResultCode rc;
    uint32_t produced;
    // Expected successful reads. A failing read is not counted, so failing after 2 gives 2, but
    // the empty read that reveals an early end is.
    uint64_t reads;
  };
  // With 4096-byte pieces, 10000 bytes take three reads: 4096, 4096 and 1808. A stream of 6000
  // gives 4096, 1904 and then nothing, so 6000 bytes are reported with RES_CORRUPT_DATA. Failing
  // after two reads leaves 8192 bytes reported. Unequal packed and output sizes are refused with
  // no read at all. Stream codes, even 42, come back unchanged, unlike on the RCM path.
  const Case cases[] = {
      {"whole", 10000, 10000, 10000, 4096, UINT64_MAX, RES_OK, RES_OK, 10000, 3},
      {"stream holds more than the packed size", 9000, 9000, 10000, 4096, UINT64_MAX, RES_OK,
       RES_OK, 9000, 3},
      {"one-byte pieces", 300, 300, 300, 1, UINT64_MAX, RES_OK, RES_OK, 300, 300},
      {"empty", 0, 0, 10000, 4096, UINT64_MAX, RES_OK, RES_OK, 0, 0},
      {"packed size differs from the output", 10, 9, 10000, 4096, UINT64_MAX, RES_OK,
       RES_CORRUPT_DATA, 0, 0},
      {"stream ends early", 10000, 10000, 6000, 4096, UINT64_MAX, RES_OK, RES_CORRUPT_DATA, 6000,
       3},
      {"read fails", 10000, 10000, 10000, 4096, 2, RES_FAIL, RES_FAIL, 8192, 2},
      {"read fails with another code", 10000, 10000, 10000, 4096, 1, ResultCode{42},
       ResultCode{42}, 4096, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockFixture f(COPY, {});
    const auto held = data.begin() + static_cast<std::ptrdiff_t>(c.streamBytes);
    MemoryInStream stream(std::vector<uint8_t>(data.begin(), held), c.pieceLimit);
    // UINT64_MAX marks a stream that does not fail.
    if (c.failAfter != UINT64_MAX) stream.failReadsAfter(c.failAfter, c.failCode);
    TrackingAllocator alloc;
    const Outcome r = run(f, c.packedSize, stream, c.outSize, alloc);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.produced, c.produced);
    EXPECT_EQ(stream.readCount(), c.reads);
    // Each byte taken from the stream must be delivered, and none beyond the packed size may be
    // taken.
    EXPECT_EQ(stream.bytesRead(), c.produced);
    // Bytes copied before a failure must be correct too, so the comparison covers the reported
    // count in every case.
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + r.produced, data.begin()));
    EXPECT_EQ(alloc.allocations(), 0u);
  }

  BlockFixture f(COPY, {});
  // This stream returns one byte more than requested; copying its piece unchecked could run past
  // the 100-byte output.
  OvergivingStream overgiving;
  TrackingAllocator alloc;
  EXPECT_EQ(run(f, 100, overgiving, 100, alloc).rc, RES_FAIL);
}

TEST(BlockDecoder, RcmPathDecodesAndFreesItsArray) {
  const std::vector<uint8_t> data = sampleText(50000);
  struct Case {
    uint8_t propByte;
    uint64_t probBytes;
  };
  // The array size depends on the property byte, from 10456 bytes for 0 to 12590296 for 224. 224
  // is still accepted, while UnusablePropertiesFailWithoutReading expects 225 to be refused.
  for (const Case& c : {Case{93, 31960}, Case{0, 10456}, Case{224, 12590296}}) {
    SCOPED_TRACE(int{c.propByte});
    const std::vector<uint8_t> packed = rcmStream(data, c.propByte);
    // The packed stream is followed by bytes of the next one, never read.
    std::vector<uint8_t> bytes = packed;
    bytes.insert(bytes.end(), 100, 0x55);
    BlockFixture f(RCM, {c.propByte, 0, 0, 0, 0});
    MemoryInStream stream(bytes);
    TrackingAllocator alloc;
    const Outcome r = run(f, static_cast<uint32_t>(packed.size()), stream,
                      static_cast<uint32_t>(data.size()), alloc);
    ASSERT_EQ(r.rc, RES_OK);
    EXPECT_EQ(r.produced, data.size());
    EXPECT_TRUE(r.out == data);
    // With exactly one allocation, the peak checked next is the size of the probability array
    // itself.
    EXPECT_EQ(alloc.allocations(), 1u);
    EXPECT_EQ(alloc.peakBytes(), c.probBytes);
    // Only an upper bound is required: none of the 100 trailing bytes may be taken.
    EXPECT_LE(stream.bytesRead(), packed.size());
  }
}

// Holds one valid stream for the failure tests to damage or cut short. Members are initialised in
// declaration order, so data must stay ahead of packed, and both ahead of the sizes taken from
// them.
class RcmFailures : public testing::Test {
 protected:
  const std::vector<uint8_t> data = sampleText(20000);
  const std::vector<uint8_t> packed = rcmStream(data);
  const uint32_t packedSize = static_cast<uint32_t>(packed.size());
  const uint32_t outSize = static_cast<uint32_t>(data.size());
};

TEST_F(RcmFailures, UnusablePropertiesFailWithoutReading) {
  // The first set has a usable first byte but is one byte short, the next two have a first byte
  // above 224, and the last is empty. The method id does match, so the result is RES_FAIL and not
  // RES_UNSUPPORTED.
  const std::vector<std::vector<uint8_t>> unusable = {
      {93, 0, 0, 1}, {225, 0, 0, 1, 0}, {255, 0, 0, 0, 0}, {}};
  for (const auto& props : unusable) {
    BlockFixture f(RCM, props);
    MemoryInStream stream(packed);
    TrackingAllocator alloc;
    const Outcome r = run(f, packedSize, stream, outSize, alloc);
    EXPECT_EQ(r.rc, RES_FAIL);
    EXPECT_EQ(r.produced, 0u);
    EXPECT_EQ(stream.readCount(), 0u);
    EXPECT_EQ(alloc.allocations(), 0u);
  }
}

TEST_F(RcmFailures, ArrayThatCannotBeHadIsNoMemory) {
  BlockFixture f(RCM, RCM_PROPS_93);
  MemoryInStream stream(packed);
  TrackingAllocator alloc;
  // The RCM path makes a single allocation, so failing the first one denies it the array. The
  // array is obtained before any input is read, which leaves the stream untouched.
  alloc.failAt(1);
  EXPECT_EQ(run(f, packedSize, stream, outSize, alloc).rc, RES_NO_MEMORY);
  EXPECT_EQ(stream.readCount(), 0u);
}

// The decoder's codes become RES_CORRUPT_DATA for 1 and RES_FAIL otherwise.
TEST_F(RcmFailures, StreamCodesAreMapped) {
  struct Case {
    ResultCode streamCode;
    ResultCode rc;
  };
  // RES_NO_MEMORY from the stream turns into RES_FAIL, so a caller sees RES_NO_MEMORY only when
  // the array itself could not be had.
  for (const Case& c : {Case{RES_CORRUPT_DATA, RES_CORRUPT_DATA}, Case{RES_FAIL, RES_FAIL},
                        Case{RES_NO_MEMORY, RES_FAIL}, Case{RES_BAD_ARCHIVE, RES_FAIL},
                        Case{ResultCode{42}, RES_FAIL}}) {
    // 0 fails the very first read; 2 lets two pieces of at most 256 bytes through, so the failure
    // arrives in the middle of decoding.
    for (uint64_t failAfter : {0u, 2u}) {
      SCOPED_TRACE(testing::Message() << "code " << c.streamCode << " after " << failAfter);
      BlockFixture f(RCM, RCM_PROPS_93);
      MemoryInStream stream(packed, 256);
      stream.failReadsAfter(failAfter, c.streamCode);
      TrackingAllocator alloc;
      const Outcome r = run(f, packedSize, stream, outSize, alloc);
      EXPECT_EQ(r.rc, c.rc);
      // Nothing is reported as produced even if decoding had begun, whereas the Copy path reports
      // the bytes it had already copied.
      EXPECT_EQ(r.produced, 0u);
    }
  }
}

TEST_F(RcmFailures, StreamGivingMoreThanThePackedSizeFails) {
  BlockFixture f(RCM, RCM_PROPS_93);
  OvergivingStream stream;
  TrackingAllocator alloc;
  EXPECT_EQ(run(f, packedSize, stream, outSize, alloc).rc, RES_FAIL);
}

// A packed size shorter than the stream: the decoder sees the end of its
// input, not the bytes that follow.
TEST_F(RcmFailures, PackedStreamEndingEarlyIsCorrupt) {
  // One-byte pieces make the input run out at a piece boundary after many refills; 4096 covers
  // large pieces.
  for (uint32_t pieceLimit : {1u, 4096u}) {
    BlockFixture f(RCM, RCM_PROPS_93);
    MemoryInStream stream(packed, pieceLimit);
    TrackingAllocator alloc;
    const Outcome r = run(f, packedSize - 3, stream, outSize, alloc);
    EXPECT_EQ(r.rc, RES_CORRUPT_DATA);
    EXPECT_EQ(r.produced, 0u);
    // The whole shortened size is consumed, but not the 3 bytes the stream still holds.
    EXPECT_EQ(stream.bytesRead(), packedSize - 3);
  }
}

TEST_F(RcmFailures, CorruptSymbolIsCorruptData) {
  // A repeat as the very first symbol has no earlier output to copy from, so the input is complete
  // but cannot be decoded.
  tools::RcmSymbolWriter w(93, /*raw=*/true);
  w.shortRepeat();
  const std::vector<uint8_t> bad = w.finish();
  BlockFixture f(RCM, RCM_PROPS_93);
  MemoryInStream stream(bad);
  TrackingAllocator alloc;
  EXPECT_EQ(run(f, static_cast<uint32_t>(bad.size()), stream, 10, alloc).rc, RES_CORRUPT_DATA);
}

// An early end marker is a success with fewer bytes; the callers' size
// comparison rejects it.
TEST_F(RcmFailures, EarlyEndMarkerProducesFewerBytes) {
  const std::vector<uint8_t> marked = rcmStream(data, 93, /*endMarker=*/true);
  BlockFixture f(RCM, RCM_PROPS_93);
  MemoryInStream stream(marked);
  TrackingAllocator alloc;
  // The output has room for 20010 bytes and the marker comes after 20000, so only the produced
  // count shows that the block fell short.
  const Outcome r = run(f, static_cast<uint32_t>(marked.size()), stream, outSize + 10, alloc);
  EXPECT_EQ(r.rc, RES_OK);
  EXPECT_EQ(r.produced, outSize);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), r.out.begin()));
}

TEST(PackedStreamInput, NeverHandsOutMoreThanThePackedStream) {
  MemoryInStream stream(std::vector<uint8_t>(10000, 7), 4096);
  // The limit of 5000 is half of what the stream holds. The first read gives a full 4096-byte
  // piece and the second only the 904 bytes left.
  PackedStreamInput input(stream, 5000);
  const uint8_t* buf = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(input.read(&buf, &size), RES_OK);
  EXPECT_EQ(size, 4096u);
  ASSERT_EQ(input.read(&buf, &size), RES_OK);
  EXPECT_EQ(size, 904u);
  EXPECT_EQ(input.bytesLeft, 0u);
  // Once the limit is used up, RES_OK with size 0 means the end of input, although the stream has
  // 5000 bytes more.
  ASSERT_EQ(input.read(&buf, &size), RES_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(stream.bytesRead(), 5000u);

  OvergivingStream overgiving;
  PackedStreamInput over(overgiving, 10);
  EXPECT_EQ(over.read(&buf, &size), RES_FAIL);
  // The size is filled in even when the read fails, here 10 + 1, so callers must check the code
  // before using it.
  EXPECT_EQ(size, 11u);
}

}  // namespace
}  // namespace ykdec
