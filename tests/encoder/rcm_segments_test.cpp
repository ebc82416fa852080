// rcm_segments_test.cpp: a streamed input parsed in segments (how inputs past 4 GiB are
// packed) still gives one stream that decodes to the input, at every parse and property
// byte, with segments small enough to cross many times.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encode_streamed.h"
#include "encoder/rcm_encoder.h"
#include "encoder_samples.h"
#include "rcm_decode_helper.h"

namespace ykdec::test {
namespace {

using Bytes = std::vector<uint8_t>;

/// Repeats at distances near and far, so that matches would cross segment starts.
Bytes repetitive(size_t size) {
  Bytes out(size);
  const Bytes noise = randomBytes(20000, 5);
  for (size_t i = 0; i < size; ++i) {
    out[i] = i % 3000 < 2000 ? noise[i % 20000] : static_cast<uint8_t>("segment "[i % 8] + i / 50000);
  }
  return out;
}

TEST(RcmSegments, EverySegmentedStreamDecodesToItsInput) {
  struct Case {
    int level;
    uint32_t windowLog;  // 0: the level's
    uint8_t propByte;
    uint32_t span;       // positions per segment, deliberately not a multiple of 16
  };
  const Case cases[] = {
      {1, 16, 93, 50021}, {2, 16, 216, 65541}, {3, 0, 93, 130007}, {4, 16, 216, 40009},
      {4, 0, 0, 100003},  {5, 16, 93, 70001},  {9, 16, 180, 49999},
  };
  const Bytes input = repetitive(300000);
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " span " + std::to_string(c.span));
    tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(c.level, c.propByte);
    if (c.windowLog != 0) options.windowLog = c.windowLog;
    const Bytes whole = encodeStreamed(input, 65536, options, 0);
    options.segmentSpan = c.span;
    const Bytes segmented = encodeStreamed(input, 4099, options, 0);
    uint32_t largest = 0;
    size_t at = 0;
    (void)tools::rcmEncodeStream(
        [&](uint8_t* buffer, size_t capacity) {
          const size_t n = std::min(capacity, input.size() - at);
          std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
          at += n;
          return n;
        },
        [](const uint8_t*, size_t) {}, options, 0, &largest);
    const DecodeOutcome decoded = decodeRcm(c.propByte, segmented, static_cast<uint32_t>(input.size()));
    ASSERT_EQ(decoded.result, RES_OK);
    EXPECT_TRUE(decoded.out == input);
    // Matches within a segment still find the repeats (random bytes, two thirds of the
    // input, repeat every 20000 bytes).
    EXPECT_LT(whole.size(), input.size() / 3);
    EXPECT_LT(segmented.size(), input.size() / 2);
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, uint32_t{1} << options.windowLog);
  }
}

}  // namespace
}  // namespace ykdec::test
