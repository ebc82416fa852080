// rcm_levels_test.cpp: every level's streams decode to their input through
// both the library's decoder and the reference decoder, on real data, under
// each class of property byte and on hostile inputs; streams do not depend
// on the thread or on how the input arrives; and the prices the parsers go
// by are what the coder spends.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encoder/input_window.h"
#include "encoder/match_finder.h"
#include "encoder/optimal_parser.h"
#include "encoder/price_tables.h"
#include "encoder/rcm_encoder.h"
#include "encode_streamed.h"
#include "encoder_samples.h"
#include "rcm_decode_helper.h"

namespace ykdec::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Sample {
  const char* name;
  Bytes data;
};

// Encodes `data`, checks that both decoders give it back, returns the
// stream's size.
size_t expectBothDecode(const Bytes& data, const tools::RcmEncodeOptions& options) {
  const Bytes stream = tools::rcmEncode(data.data(), data.size(), options);
  const uint32_t size = static_cast<uint32_t>(data.size());
  const DecodeOutcome outcome = decodeRcm(options.propByte, stream, size);
  EXPECT_EQ(outcome.result, RES_OK);
  EXPECT_TRUE(outcome.out == data);
  if (!options.endMarker) {
    EXPECT_EQ(outcome.consumed, stream.size());
  }
  EXPECT_TRUE(referenceDecodeRcm(options.propByte, stream, size) == data);
  return stream.size();
}

// Inputs that push the finders and parsers to their edges: runs longer than
// any match, short periods (distances 1 to 3 against the repeats), bytes
// with no matches at all, and copies at the largest distance a 64 KiB
// window reaches and beyond it.
const std::vector<Sample>& hostileSamples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> samples;
    samples.push_back({"run", Bytes(60000, 0x41)});
    Bytes period2, period3;
    for (uint32_t i = 0; i < 30000; ++i) period2.push_back(i % 2 ? 0xAA : 0x55);
    for (uint32_t i = 0; i < 30000; ++i) period3.push_back(static_cast<uint8_t>("xyz"[i % 3]));
    period3[15000] = 'q';  // a break in the period: the repeats resume after it
    samples.push_back({"period 2", period2});
    samples.push_back({"period 3", period3});
    samples.push_back({"random", randomBytes(30000, 9)});
    // A block repeated at back distance 65535 (the largest that a 64 KiB
    // window reaches) and again at 131070 (beyond it), amid random bytes.
    const Bytes block = randomBytes(3000, 10);
    Bytes far = block;
    const Bytes filler = randomBytes(65535 - block.size(), 11);
    far.insert(far.end(), filler.begin(), filler.end());
    far.insert(far.end(), block.begin(), block.end());
    far.insert(far.end(), filler.begin(), filler.end());
    far.insert(far.end(), block.begin(), block.end());
    samples.push_back({"far copies", far});
    return samples;
  }();
  return all;
}

const Bytes& headers() {
  static const Bytes sample = headerSample(120000);
  return sample;
}

TEST(RcmLevels, RealDataRoundTripsAtEveryLevelAndHigherLevelsPackTighter) {
  std::vector<size_t> sizes;
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(level, 93, level % 2 == 0);
    sizes.push_back(expectBothDecode(headers(), options));
  }
  if (headers().size() < 120000) GTEST_SKIP() << "too few system headers";
  // Levels are not strictly ordered on every input, but the ends are far
  // apart and the price-driven parse beats the lazy one.
  EXPECT_LT(sizes[8], sizes[0] * 9 / 10);
  EXPECT_LT(sizes[4], sizes[2]);
}

TEST(RcmLevels, HostileInputsRoundTripAtEveryLevel) {
  for (int level = 1; level <= 9; ++level) {
    for (const Sample& sample : hostileSamples()) {
      SCOPED_TRACE(std::string(sample.name) + " at level " + std::to_string(level));
      tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(level);
      expectBothDecode(sample.data, options);
      // The smallest window puts the far copies at and beyond its edge.
      options.windowLog = 16;
      expectBothDecode(sample.data, options);
      // Every repeat or match passes over the positions inside it, up to the
      // programme's span and the input's end.
      options.coverLength = 2;
      expectBothDecode(sample.data, options);
    }
  }
  // The lazy parse, which options may still choose, with and without prices.
  for (bool priced : {false, true}) {
    tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(4);
    options.optimalSpan = 0;
    options.optimal = priced;
    for (const Sample& sample : hostileSamples()) {
      SCOPED_TRACE(std::string(sample.name) + (priced ? ", priced lazy parse" : ", lazy parse"));
      expectBothDecode(sample.data, options);
    }
  }
}

TEST(RcmLevels, EveryPropertyByteClassRoundTripsUnderEachParser) {
  const Bytes sample(headers().begin(), headers().begin() + std::min<size_t>(headers().size(), 40000));
  // 0, 93 and 224 are the extremes and the usual choice; the others widen
  // one context at a time or mix them.
  for (uint8_t propByte : {0, 93, 224, 8, 36, 180, 121}) {
    for (int level : {1, 3, 4, 9}) {
      SCOPED_TRACE("prop " + std::to_string(propByte) + " level " + std::to_string(level));
      expectBothDecode(sample, tools::rcmOptionsForLevel(level, propByte, propByte == 8));
    }
  }
}

TEST(RcmLevels, DefaultOptionsAreTheDefaultLevel) {
  const tools::RcmEncodeOptions defaults;
  const tools::RcmEncodeOptions level = tools::rcmOptionsForLevel(tools::RCM_DEFAULT_LEVEL);
  EXPECT_EQ(defaults.chainDepth, level.chainDepth);
  EXPECT_EQ(defaults.niceLength, level.niceLength);
  EXPECT_EQ(defaults.windowLog, level.windowLog);
  EXPECT_EQ(defaults.binaryTree, level.binaryTree);
  EXPECT_EQ(defaults.twoByteHead, level.twoByteHead);
  EXPECT_EQ(defaults.optimalSpan, level.optimalSpan);
  EXPECT_EQ(defaults.optimal, level.optimal);
  EXPECT_EQ(defaults.coverLength, level.coverLength);
  EXPECT_EQ(defaults.segmentSize, level.segmentSize);
  EXPECT_EQ(defaults.longRangeLog, level.longRangeLog);
}

TEST(RcmLevels, StreamsAreTheSameAcrossThreadsRunsAndInputPieces) {
  // Copies further back than a 64 KiB window, so that the streamed window
  // slides several times under both parsers.
  Bytes data = headerSample(100000);
  const Bytes noise = randomBytes(40000, 12);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes copy = data;
  data.insert(data.end(), copy.begin(), copy.end());

  for (int level : {1, 2, 3, 4, tools::RCM_DEFAULT_LEVEL}) {
    SCOPED_TRACE("level " + std::to_string(level));
    tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(level, 93, true);
    options.windowLog = 16;
    uint64_t lastReport = 0;
    options.progress = [&lastReport](uint64_t done) {
      EXPECT_GE(done, lastReport);
      lastReport = done;
    };
    const Bytes reference = tools::rcmEncode(data.data(), data.size(), options);
    EXPECT_EQ(lastReport, data.size());
    options.progress = nullptr;

    EXPECT_TRUE(encodeStreamed(data, 65536, options, data.size()) == reference);
    EXPECT_TRUE(encodeStreamed(data, 4093, options, data.size()) == reference);
    const Bytes unhinted = encodeStreamed(data, 100000, options, 0);
    EXPECT_TRUE(referenceDecodeRcm(options.propByte, unhinted, static_cast<uint32_t>(data.size())) ==
                data);
  }

  // Threads share nothing: three encodes at once give the one-thread bytes.
  const tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(tools::RCM_DEFAULT_LEVEL);
  const Bytes reference = tools::rcmEncode(data.data(), data.size(), options);
  std::vector<Bytes> results(3);
  std::vector<std::thread> threads;
  for (Bytes& result : results) {
    threads.emplace_back([&] { result = tools::rcmEncode(data.data(), data.size(), options); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Bytes& result : results) EXPECT_TRUE(result == reference);
}

// Codes a varied stream of `symbols` symbols: skewed literals, short
// repeats, repeats and matches of all lengths at near and far distances.
// Returns the sum of the prices of the symbols, each priced just before it
// was coded.
uint64_t codeVariedStream(tools::RcmSymbolCoder& coder, uint32_t seed, int symbols) {
  std::mt19937 rng(seed);
  uint64_t price = 0;
  uint32_t pos = 0;
  uint8_t prev = 0;
  for (int i = 0; i < symbols; ++i) {
    const uint32_t kind = pos < 300 ? 0 : rng() % 8;
    const uint32_t state = coder.state();
    if (kind < 3) {
      // Skewed bytes, so the literal models learn something.
      const uint8_t byte = static_cast<uint8_t>("etaoin shrdlu\n"[rng() % 14] + (rng() % 16 == 0));
      const uint8_t guide = static_cast<uint8_t>(rng() % 4 == 0 ? byte : rng());
      price += coder.literalPrice(state, pos, prev, guide, byte);
      coder.literal(pos, prev, guide, byte);
      prev = byte;
      ++pos;
    } else if (kind == 3) {
      price += coder.shortRepeatPrice(state, pos);
      coder.shortRepeat(pos);
      ++pos;
    } else if (kind < 6) {
      const uint32_t index = rng() % 4;
      const uint32_t length = 2 + (rng() % 4 == 0 ? rng() % 272 : rng() % 10);
      price += coder.repeatPrice(state, pos, index, length);
      coder.repeat(pos, index, length);
      pos += length;
    } else {
      const uint32_t length = 2 + rng() % (kind == 6 ? 6 : 272);
      const uint32_t reach = rng() % 3 == 0 ? pos : std::min(pos, 1000u);
      const uint32_t distance = 1 + rng() % reach;
      price += coder.matchPrice(state, pos, distance, length);
      coder.match(pos, distance, length);
      pos += length;
    }
  }
  return price;
}

// Their sum must be the size of the stream, since a price is the bits the
// range coder spends on the symbol. A wrong price table, a missed bit or a
// bit priced under the wrong model shows up as a gap.
TEST(RcmPrices, PricedSymbolsAddUpToTheStreamSize) {
  for (uint8_t propByte : {0, 93, 224}) {
    SCOPED_TRACE("prop " + std::to_string(propByte));
    tools::RcmSymbolCoder coder(propByte);
    const uint64_t price = codeVariedStream(coder, 21, 40000);
    const double expected = static_cast<double>(price) / (8 << tools::RE_PRICE_SHIFT);
    const double actual = static_cast<double>(coder.finish().size());
    EXPECT_NEAR(actual, expected, expected * 0.0005 + 8);
  }
}

// The parse's price tables, filled in whole-table walks, hold exactly the
// prices the coder's per-symbol functions give, for models that have
// adapted away from their start.
TEST(RcmPrices, PriceTablesEqualTheCodersPrices) {
  for (uint8_t propByte : {0, 93, 224}) {
    SCOPED_TRACE("prop " + std::to_string(propByte));
    tools::RcmSymbolCoder coder(propByte);
    codeVariedStream(coder, 5, 20000);
    const tools::PriceTables tables(coder);
    const uint32_t posStates = 1u << coder.props().posBits;
    for (uint32_t posCtx = 0; posCtx < posStates; ++posCtx) {
      for (uint32_t length = 2; length <= 273; ++length) {
        ASSERT_EQ(tables.matchLength(posCtx, length), coder.matchLengthPrice(posCtx, length));
        ASSERT_EQ(tables.repeatLength(posCtx, length), coder.repeatLengthPrice(posCtx, length));
      }
    }
    for (uint32_t length = 2; length <= 6; ++length) {
      for (uint32_t distance = 1; distance <= 300; ++distance) {
        ASSERT_EQ(tables.distance(distance, length), coder.distancePrice(distance, length));
      }
      for (uint32_t distance = 301; distance < (1u << 30); distance = distance * 3 + 1) {
        ASSERT_EQ(tables.distance(distance, length), coder.distancePrice(distance, length));
      }
    }
  }
}

// The price-driven parse's own estimate of what its chosen paths cost,
// from tables refreshed only now and then, stays close to the stream it
// writes.
TEST(RcmPrices, ParserEstimateIsCloseToTheStreamSize) {
  if (headers().size() < 120000) GTEST_SKIP() << "too few system headers";
  for (int level : {4, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const tools::RcmEncodeOptions options = tools::rcmOptionsForLevel(level);
    tools::RcmSymbolCoder coder(options.propByte);
    tools::InputWindow window(headers().data(), static_cast<uint32_t>(headers().size()));
    tools::MatchFinderConfig config;
    config.windowLog = options.windowLog;
    config.depth = options.chainDepth;
    config.niceLength = options.niceLength;
    config.binaryTree = options.binaryTree;
    config.sizeHint = headers().size();
    const auto finder = tools::makeMatchFinder(window, config);
    uint64_t estimate = 0;
    tools::optimalParse(coder, window, *finder, {options.optimalSpan, options.niceLength, options.coverLength}, nullptr,
                        &estimate);
    const double expected = static_cast<double>(estimate) / (8 << tools::RE_PRICE_SHIFT);
    const double actual = static_cast<double>(coder.finish().size());
    EXPECT_NEAR(actual, expected, expected * 0.025);
  }
}

}  // namespace
}  // namespace ykdec::test
