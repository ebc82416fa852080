// rcm_symbol_writer_test.cpp: streams stated symbol by symbol decode to the
// writer's own idea of the output, and the symbols the decoder must reject
// can be stated in raw mode.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoder/rcm_encoder.h"
#include "rcm_decode_helper.h"

namespace ykdec::test {
namespace {

using Bytes = std::vector<uint8_t>;
using tools::RcmSymbolWriter;
using Script = std::function<void(RcmSymbolWriter&)>;

// Feeds `count` bytes from a generator seeded with `seed`, so a case states the same symbols on
// each run. Cases call it first to build up output that later distances can reach back into.
void randomLiterals(RcmSymbolWriter& w, uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < count; ++i) w.literal(static_cast<uint8_t>(rng()));
}

// A script only states symbols; the test that runs it makes the writer and calls finish().
struct Case {
  const char* name;
  Script script;
};

const std::vector<Case>& validCases() {
  static const std::vector<Case> cases = {
      {"literal then distance-1 match", [](RcmSymbolWriter& w) {
         w.literal(65);
         w.match(1, 7);
       }},
      {"lengths at every length-tree boundary", [](RcmSymbolWriter& w) {
         // Two bytes must exist before a match at distance 2 can be stated.
         w.literal(1);
         w.literal(2);
         // 9 and 10, and 17 and 18, lie on either side of a boundary. Each length is coded both as
         // a match and as a repeat of distance 2.
         for (uint32_t len : {2u, 9u, 10u, 17u, 18u, 100u, 273u}) {
           w.match(2, len);
           w.literal(static_cast<uint8_t>(len));
           w.repeat(0, len);
           w.literal(static_cast<uint8_t>(len + 1));
         }
       }},
      {"distances in every slot class", [](RcmSymbolWriter& w) {
         // 140000 bytes of output keep even the largest distance below, 131071, within reach.
         randomLiterals(w, 140000, 9);
         for (uint32_t d : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 13u, 24u, 25u, 47u, 64u, 96u,
                            127u, 128u, 129u, 1000u, 4095u, 4096u, 65536u, 131071u}) {
           // Lengths run from 2 to 6: distance 5 gives 2, distance 4 gives 6.
           w.match(d, 2 + d % 5);
           w.literal(static_cast<uint8_t>(d));  // guided literal after each match
         }
         w.match(static_cast<uint32_t>(w.output().size()), 3);  // back distance equal to the output: from out[0]
       }},
      {"repeats of every recent distance, single-byte repeats", [](RcmSymbolWriter& w) {
         randomLiterals(w, 20, 4);
         w.match(3, 2);
         w.match(5, 2);
         w.match(2, 2);
         w.match(4, 2);
         // The latest distance comes first, so matches at 3, 5, 2, 4 leave the order 4, 2, 5, 3. A
         // failed ASSERT returns from this script only, not from the test.
         ASSERT_EQ(w.recent(0), 4u);
         ASSERT_EQ(w.recent(3), 3u);
         w.repeat(3, 3);  // 3 to the front
         ASSERT_EQ(w.recent(0), 3u);
         ASSERT_EQ(w.recent(1), 4u);
         // The order is now 3, 4, 2, 5, so index 2 picks distance 2; that moves to the front, and
         // index 1 then picks 3.
         w.repeat(2, 4);
         w.repeat(1, 5);
         // Single-byte repeats are stated after a longer repeat, after a literal and after another
         // single-byte repeat.
         w.shortRepeat();
         w.literal(0);
         w.shortRepeat();
         w.shortRepeat();
         w.repeat(0, 2);
       }},
  };
  return cases;
}

TEST(RcmSymbolWriter, StatedSymbolsDecodeToTheWritersOutput) {
  for (uint8_t propByte : {93, 0, 224, 180}) {
    for (const Case& c : validCases()) {
      SCOPED_TRACE(std::string(c.name) + " prop " + std::to_string(propByte));
      RcmSymbolWriter writer(propByte);
      c.script(writer);
      ASSERT_TRUE(writer.valid());
      // A copy taken before finish(); its size is also the decoder's buffer size, which ends
      // decoding without a marker.
      const Bytes expected = writer.output();
      const Bytes stream = writer.finish();
      const DecodeOutcome got = decodeRcm(propByte, stream, static_cast<uint32_t>(expected.size()));
      ASSERT_EQ(got.result, RES_OK);
      EXPECT_EQ(got.produced, expected.size());
      EXPECT_TRUE(got.out == expected);
      EXPECT_EQ(got.consumed, stream.size());
    }
  }
}

// The match is longer than its distance, so it copies bytes it has itself just written: 1 literal
// and 7 copies make 8 bytes.
TEST(RcmSymbolWriter, DistanceOneRepeatsTheLiteral) {
  RcmSymbolWriter writer;
  writer.literal(65);
  writer.match(1, 7);
  EXPECT_EQ(writer.output(), Bytes(8, 65));
  const DecodeOutcome got = decodeRcm(93, writer.finish(), 8);
  ASSERT_EQ(got.result, RES_OK);
  EXPECT_EQ(got.out, Bytes(8, 65));
}

TEST(RcmSymbolWriter, EndMarkerStopsEarlyAndIsUnreadWhenTheBufferFills) {
  RcmSymbolWriter writer;
  for (uint8_t b : {1, 2, 3, 4, 5}) writer.literal(b);
  writer.endMarker();
  const Bytes stream = writer.finish();

  // Five spare bytes make the decoder read on past the literals and meet the marker.
  const DecodeOutcome roomy = decodeRcm(93, stream, 10);
  ASSERT_EQ(roomy.result, RES_OK);
  EXPECT_EQ(roomy.produced, 5u);
  EXPECT_EQ(roomy.consumed, stream.size());

  const DecodeOutcome exact = decodeRcm(93, stream, 5);
  ASSERT_EQ(exact.result, RES_OK);
  EXPECT_EQ(exact.produced, 5u);
  EXPECT_LT(exact.consumed, stream.size());

  // The marker stated through its distance value is the same stream.
  RcmSymbolWriter viaValue;
  for (uint8_t b : {1, 2, 3, 4, 5}) viaValue.literal(b);
  viaValue.distanceValue(tools::RCM_ENC_END_MARKER, 2);
  EXPECT_EQ(viaValue.finish(), stream);
}

// The symbols state 274 bytes; the 50-byte buffer takes the literal and 49 bytes of the match, and
// the cut is not an error.
TEST(RcmSymbolWriter, MatchLongerThanTheBufferFillsItExactly) {
  RcmSymbolWriter writer;
  writer.literal(7);
  writer.match(1, 273);
  const DecodeOutcome got = decodeRcm(93, writer.finish(), 50);
  ASSERT_EQ(got.result, RES_OK);
  EXPECT_EQ(got.produced, 50u);
  EXPECT_EQ(got.out, Bytes(50, 7));
}

TEST(RcmSymbolWriter, RawModeStatesWhatTheDecoderRejects) {
  const std::vector<Case> hostile = {
      {"single-byte repeat at position 0", [](RcmSymbolWriter& w) { w.shortRepeat(); }},
      {"repeat with a length at position 0", [](RcmSymbolWriter& w) { w.repeat(0, 2); }},
      {"match one beyond the output", [](RcmSymbolWriter& w) {
         // Three bytes are out, so distance 4 points one byte before the start.
         for (uint8_t b : {1, 2, 3}) w.literal(b);
         w.match(4, 2);
       }},
      {"largest distance value", [](RcmSymbolWriter& w) {
         w.literal(1);
         w.distanceValue(0xFFFFFFFEu, 2);
       }},
  };
  for (const Case& c : hostile) {
    SCOPED_TRACE(c.name);
    RcmSymbolWriter writer(93, true);
    c.script(writer);
    writer.literal(9);
    // A later good literal does not make the writer valid again.
    EXPECT_FALSE(writer.valid());
    // No script states anywhere near 100 bytes, so a full buffer cannot end decoding before the
    // bad symbol.
    const DecodeOutcome got = decodeRcm(93, writer.finish(), 100);
    EXPECT_EQ(got.result, RES_CORRUPT_DATA);
  }
}

// The default death-test style forks without executing the test program again, which
// an emulated cross build cannot do; the writer starts no threads, so forking is safe.
TEST(RcmSymbolWriterDeathTest, StrictModeAndBadPropertyBytesAbort) {
  // The block runs in a child process, which must die with a message matching the pattern. A
  // writer made without the raw argument is strict.
  EXPECT_DEATH(
      {
        RcmSymbolWriter writer;
        writer.shortRepeat();
      },
      "single-byte repeat");
  // No stream is made under a property byte that the decoder refuses.
  EXPECT_DEATH(
      {
        tools::RcmEncodeOptions options;
        options.propByte = 225;
        const uint8_t byte = 0;
        (void)tools::rcmEncode(&byte, 1, options);
      },
      "not below 225");
}

}  // namespace
}  // namespace ykdec::test
