// fast_parser_test.cpp: the fast parse of levels 1 to 3 at its edges: inputs
// too short to hash, input ending inside a match, and copies at the last
// distance the window reaches and just beyond it, in memory and streamed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder/rcm_encoder.h"
#include "encode_streamed.h"
#include "encoder_samples.h"
#include "rcm_decode_helper.h"

namespace ykdec::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes `data` in memory and streamed, checks that both give the same
// stream and that both decoders give `data` back; returns the stream's size.
size_t expectRoundTrip(const Bytes& data, const tools::RcmEncodeOptions& options) {
  const Bytes stream = tools::rcmEncode(data.data(), data.size(), options);
  EXPECT_TRUE(encodeStreamed(data, 1000, options, data.size()) == stream);
  const uint32_t size = static_cast<uint32_t>(data.size());
  const DecodeOutcome outcome = decodeRcm(options.propByte, stream, size);
  EXPECT_EQ(outcome.result, RES_OK);
  EXPECT_TRUE(outcome.out == data);
  EXPECT_TRUE(referenceDecodeRcm(options.propByte, stream, size) == data);
  return stream.size();
}

TEST(FastParse, ShortInputsAndInputEndingInsideAMatchRoundTrip) {
  const Bytes text = headerSample(6000);
  const Bytes noise = randomBytes(3000, 5);
  for (int level = 1; level <= 3; ++level) {
    const tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(level);
    // Fewer bytes than a hash reads, and a few more: repeats only.
    for (size_t size = 0; size <= 9; ++size) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes");
      Bytes tiny(size);
      for (size_t i = 0; i < size; ++i) tiny[i] = static_cast<uint8_t>("abab"[i % 4]);
      expectRoundTrip(tiny, options);
    }
    // Noise, then a copy of its start cut off after `cut` bytes: the input
    // ends inside a match, at or near the fewest bytes a hash reads, and
    // beyond the longest match.
    for (size_t cut : {1u, 3u, 4u, 5u, 274u, 600u}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", copy of " + std::to_string(cut));
      Bytes data = noise;
      data.insert(data.end(), noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(cut));
      expectRoundTrip(data, options);
      data.assign(text.begin(), text.end());
      data.insert(data.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut));
      expectRoundTrip(data, options);
    }
  }
}

TEST(FastParse, CopiesReachTheLastDistanceOfTheWindowAndNoFurther) {
  const Bytes block = randomBytes(3000, 6);
  for (int level = 1; level <= 3; ++level) {
    tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(level);
    options.windowLog = 16;
    std::vector<size_t> sizes;
    // The copy starts 65535 bytes (the window's last distance) and then
    // 65536 bytes after the block.
    for (size_t distance : {65535u, 65536u}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", distance " + std::to_string(distance));
      Bytes data = block;
      const Bytes filler = randomBytes(distance - block.size(), 7);
      data.insert(data.end(), filler.begin(), filler.end());
      data.insert(data.end(), block.begin(), block.end());
      sizes.push_back(expectRoundTrip(data, options));
    }
    // Found, the copy costs a few bytes; out of reach, about its 3000.
    EXPECT_LT(sizes[0] + 2000, sizes[1]) << "level " << level;
  }
}

// Each bucket keeps its `ways` most recent positions (an even count moves as
// 8-byte words, an odd one entry by entry): over a table small enough that
// buckets are shared, every added way finds more and the stream shrinks.
TEST(FastParse, EveryBucketWidthKeepsItsRecentPositions) {
  const Bytes text = headerSample(60000);
  for (int level = 1; level <= 2; ++level) {
    tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(level);
    options.fastHashLog = 10;
    size_t previous = SIZE_MAX;
    for (uint32_t ways : {1u, 2u, 3u, 4u, 5u, 8u, 16u}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(ways) + " ways");
      options.chainDepth = ways;
      const size_t size = expectRoundTrip(text, options);
      EXPECT_LT(size, previous);
      previous = size;
    }
  }
}

}  // namespace
}  // namespace ykdec::test
