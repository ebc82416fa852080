// segmented_encoder_test.cpp: a stream parsed in segments decodes to its input through both
// decoders, and its bytes are the same for every number of helper threads and every way
// the input arrives; segments cost little against one parse of the whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "encoder/rcm_encoder.h"
#include "encoder/segmented_encoder.h"
#include "encode_streamed.h"
#include "encoder_samples.h"
#include "rcm_decode_helper.h"

namespace ykdec::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t SEGMENT = 1u << 16;

// Text, then noise, then the text again further back than a segment (matches reach into
// earlier segments), then a short period that runs across a segment boundary (repeats the
// next segment's parser assumed from its own start), then a tail shorter than a segment.
Bytes segmentedSample() {
  Bytes data = headerSample(150000);
  const Bytes noise = randomBytes(30000, 7);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes copy(data.begin(), data.begin() + 120000);
  data.insert(data.end(), copy.begin(), copy.end());
  const Bytes period = randomBytes(37, 9);
  while (data.size() % SEGMENT != SEGMENT - 5000) data.push_back(data[data.size() - 1] ^ 0x5A);
  for (uint32_t i = 0; i < 20000; ++i) data.push_back(period[i % period.size()]);
  data.push_back('!');
  return data;
}

struct Case {
  int level;
  bool endMarker;
};

TEST(RcmSegments, StreamsDecodeAndDoNotDependOnThreadsOrPieces) {
  const Bytes data = segmentedSample();
  const uint32_t size = static_cast<uint32_t>(data.size());
  for (const Case c : {Case{1, false}, Case{3, true}, Case{4, false}, Case{5, true}}) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(c.level, 93, c.endMarker);
    options.windowLog = 16;
    options.segmentSize = SEGMENT;
    std::vector<uint64_t> reports;
    options.progress = [&reports](uint64_t done) { reports.push_back(done); };
    const Bytes reference = tools::rcmEncode(data.data(), data.size(), options);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), data.size());
    options.progress = nullptr;

    const DecodeOutcome outcome = decodeRcm(options.propByte, reference, size);
    EXPECT_EQ(outcome.result, RES_OK);
    EXPECT_TRUE(outcome.out == data);
    if (!c.endMarker) {
      EXPECT_EQ(outcome.consumed, reference.size());
    }
    EXPECT_TRUE(referenceDecodeRcm(options.propByte, reference, size) == data);

    for (uint32_t helpers : {1u, 3u, 8u}) {
      tools::RcmFixedThreadBudget budget(helpers);
      options.helpers = &budget;
      EXPECT_TRUE(tools::rcmEncode(data.data(), data.size(), options) == reference) << helpers;
      EXPECT_TRUE(encodeStreamed(data, 4093, options, data.size()) == reference) << helpers;
      options.helpers = nullptr;
    }
    EXPECT_TRUE(encodeStreamed(data, SEGMENT, options, data.size()) == reference);
    // Without long-range matches a stream is read in segments of buffers of their own,
    // each parsed with a new finder; in memory, a thread goes on with its finder into
    // the segment after the one it parsed. The bytes are the same.
    tools::RcmEncodeOptions nearOnly = options;
    nearOnly.longRangeLog = 0;
    const Bytes inMemory = tools::rcmEncode(data.data(), data.size(), nearOnly);
    EXPECT_TRUE(encodeStreamed(data, 4093, nearOnly, data.size()) == inMemory);
    {
      tools::RcmFixedThreadBudget budget(3);
      nearOnly.helpers = &budget;
      EXPECT_TRUE(tools::rcmEncode(data.data(), data.size(), nearOnly) == inMemory);
    }
    EXPECT_TRUE(encodeStreamed(data, 1, options, data.size()) == reference);
    // A streamed segment counts its positions from a multiple of 16 before it, whatever
    // the segment size: the coder's position contexts stay those of the whole input.
    tools::RcmEncodeOptions odd = options;
    odd.segmentSize = SEGMENT - 3;
    EXPECT_TRUE(encodeStreamed(data, 4093, odd, data.size()) ==
                tools::rcmEncode(data.data(), data.size(), odd));

    // Segments restart the models and lose the matches across their ends: a little size.
    options.segmentSize = 0;
    const Bytes whole = tools::rcmEncode(data.data(), data.size(), options);
    EXPECT_LT(reference.size(), whole.size() + whole.size() / 20);
  }
}

// An input of exactly one segment is parsed whole; one byte more makes two segments.
TEST(RcmSegments, OnlyInputsLongerThanASegmentAreCut) {
  Bytes data = headerSample(SEGMENT + 1);
  data.resize(SEGMENT + 1);
  tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(4);
  options.windowLog = 16;
  tools::RcmEncodeOptions whole = options;
  whole.segmentSize = 0;
  options.segmentSize = SEGMENT;
  const Bytes oneSegment(data.begin(), data.end() - 1);
  EXPECT_TRUE(tools::rcmEncode(oneSegment.data(), oneSegment.size(), options) ==
              tools::rcmEncode(oneSegment.data(), oneSegment.size(), whole));
  EXPECT_TRUE(encodeStreamed(oneSegment, 1000, options, 0) ==
              encodeStreamed(oneSegment, 1000, whole, 0));
  const Bytes two = tools::rcmEncode(data.data(), data.size(), options);
  EXPECT_FALSE(two == tools::rcmEncode(data.data(), data.size(), whole));
  EXPECT_TRUE(referenceDecodeRcm(options.propByte, two, static_cast<uint32_t>(data.size())) == data);
}

// Copies further back than the window: the long-range index finds them, in a stream read
// whole or in segments on any number of threads, and both decoders follow.
TEST(RcmLongRange, FarCopiesAreFoundWhateverTheSegmentsAndThreads) {
  Bytes data = headerSample(120000);
  data.resize(120000);
  const Bytes noise = randomBytes(300000, 3);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes copy(data.begin(), data.begin() + 100000);
  data.insert(data.end(), copy.begin(), copy.end());
  const uint32_t size = static_cast<uint32_t>(data.size());
  for (const int level : {4, 5}) {
    SCOPED_TRACE("level " + std::to_string(level));
    tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(level);
    options.windowLog = 16;
    options.segmentSize = 0;
    const Bytes whole = tools::rcmEncode(data.data(), data.size(), options);
    EXPECT_TRUE(referenceDecodeRcm(options.propByte, whole, size) == data);
    EXPECT_TRUE(encodeStreamed(data, 7000, options, data.size()) == whole);
    tools::RcmEncodeOptions without = options;
    without.longRangeLog = 0;
    const Bytes near = tools::rcmEncode(data.data(), data.size(), without);
    // The copy costs a few hundred bytes instead of what the text cost the first time.
    EXPECT_LT(whole.size() + 15000, near.size());

    options.segmentSize = SEGMENT;
    uint32_t maxDistance = 0;
    const Bytes reference = tools::rcmEncode(data.data(), data.size(), options, &maxDistance);
    // The far copy is the stream's largest distance, which a bounded reader must keep.
    EXPECT_EQ(maxDistance, 420000u);
    const DecodeOutcome outcome = decodeRcm(options.propByte, reference, size);
    EXPECT_EQ(outcome.result, RES_OK);
    EXPECT_TRUE(outcome.out == data);
    EXPECT_LT(reference.size(), whole.size() + whole.size() / 50);
    for (const uint32_t helpers : {2u, 5u}) {
      tools::RcmFixedThreadBudget budget(helpers);
      options.helpers = &budget;
      EXPECT_TRUE(tools::rcmEncode(data.data(), data.size(), options) == reference);
      EXPECT_TRUE(encodeStreamed(data, 65536, options, data.size()) == reference);
    }
  }
}

// Short records copied in another order further back than the window: the index finds
// repeats of a few dozen bytes, not only long copies.
TEST(RcmLongRange, RepeatsOfAFewDozenBytesBeyondTheWindowAreFound) {
  constexpr uint32_t RECORD = 40;
  constexpr uint32_t RECORDS = 3000;
  const Bytes records = randomBytes(RECORD * RECORDS, 11);
  Bytes data = records;
  const Bytes noise = randomBytes(200000, 12);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes separators = randomBytes(8 * RECORDS, 13);
  for (uint32_t i = 0; i < RECORDS; ++i) {
    const uint32_t record = (i * 7919) % RECORDS;
    data.insert(data.end(), records.begin() + record * RECORD, records.begin() + (record + 1) * RECORD);
    data.insert(data.end(), separators.begin() + 8 * i, separators.begin() + 8 * (i + 1));
  }
  tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(4);
  options.windowLog = 16;
  options.segmentSize = 0;
  const Bytes found = tools::rcmEncode(data.data(), data.size(), options);
  EXPECT_TRUE(referenceDecodeRcm(options.propByte, found, static_cast<uint32_t>(data.size())) == data);
  options.longRangeLog = 0;
  const Bytes near = tools::rcmEncode(data.data(), data.size(), options);
  // Most records have an anchor in their first half, which saves the rest of the record.
  EXPECT_LT(found.size() + RECORD * RECORDS / 4, near.size());
}

}  // namespace
}  // namespace ykdec::test

namespace ykdec::test {
namespace {

// A parse that states its symbols outright: literals, a match, a new-distance match of a
// distance that is already the latest (so the recent distances hold it twice), and
// repeats of the later indices, which only a coder with the parser's own recent distances
// codes the same way.
void statedSymbols(tools::RcmSymbolCoder& coder, const uint8_t* data, uint32_t start) {
  uint32_t pos = start;
  const auto literal = [&] {
    coder.literal(pos, pos == 0 ? 0 : data[pos - 1], 0, data[pos]);
    ++pos;
  };
  for (int i = 0; i < 12; ++i) literal();
  coder.match(pos, 6, 8), pos += 8;
  coder.match(pos, 4, 4), pos += 4;
  coder.match(pos, 4, 4), pos += 4;  // 4 is the latest distance already
  coder.repeat(pos, 2, 6), pos += 6;  // index 2 holds 6 here, index 0 does too after it
  coder.repeat(pos, 1, 4), pos += 4;
  coder.shortRepeat(pos++);
}

TEST(RcmSegments, ASegmentStatedLikeTheCoderIsCodedExactlyAsItsParserCodedIt) {
  // Period 12 text: every copy above reads the same bytes as its distance gives.
  Bytes data;
  for (int i = 0; i < 60; ++i) data.push_back(static_cast<uint8_t>("abcdabcdabcd"[i % 12]));
  tools::RcmSymbolCoder direct(93);
  statedSymbols(direct, data.data(), 0);
  const uint32_t coded = 12 + 8 + 4 + 4 + 6 + 4 + 1;
  const Bytes expected = direct.finish();

  tools::RcmSymbolCoder stream(93);
  const tools::RcmSegmentPlan plan{coded, 0, 93, nullptr, nullptr};
  const uint32_t end = tools::rcmCodeSegments(
      stream, data.data(), coded, plan,
      [&](tools::RcmSymbolCoder& coder, tools::InputWindow& window,
          std::unique_ptr<tools::RcmParseCarry>*) {
        statedSymbols(coder, data.data(), window.start());
      });
  EXPECT_EQ(end, coded);
  EXPECT_EQ(stream.finish(), expected);
}

}  // namespace
}  // namespace ykdec::test
