// range_encoder_test.cpp: the range encoder against the reference decoder
// operations, bit for bit and byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/piece_input.h"
#include "codec/range_decoder.h"
#include "encoder/range_encoder.h"

namespace ykdec::test {
namespace {

// One coded step: an adaptive bit on probs[index], or `count` direct bits.
struct Step {
  bool direct;
  uint32_t index;
  uint32_t count;
  uint32_t value;
};

// Adaptive bits on a few heavily skewed models mixed with direct bits (runs
// of ones included), so that carries into pending 0xFF bytes occur often.
std::vector<Step> mixedSteps(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<Step> steps;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t kind = rng() % 8;
    if (kind == 0) {
      const uint32_t n = 1 + rng() % 26;
      const uint32_t value = (rng() % 4 == 0) ? 0xFFFFFFFFu : rng();
      steps.push_back({true, 0, n, value & ((1u << n) - 1)});
    } else {
      const uint32_t model = rng() % 4;
      // Models 0 and 1 mostly see 1s and 0s, 2 is balanced, 3 alternates in runs.
      const uint32_t bit = model == 0   ? (rng() % 50 != 0)
                           : model == 1 ? (rng() % 50 == 0)
                           : model == 2 ? rng() % 2
                                        : (i / 64) % 2;
      steps.push_back({false, model, 1, bit});
    }
  }
  return steps;
}

std::vector<uint8_t> encodeSteps(const std::vector<Step>& steps) {
  tools::RangeEncoder encoder;
  std::vector<uint32_t> probs(4, tools::RE_PROB_INIT);
  for (const Step& s : steps) {
    if (s.direct) {
      encoder.encodeDirect(s.value, s.count);
    } else {
      encoder.encodeBit(probs[s.index], s.value);
    }
  }
  return encoder.finish();
}

TEST(RangeEncoder, ReferenceDecoderReadsBackEveryStepAndStopsAtTheLastByte) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{200000}}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " steps " + std::to_string(count));
      const std::vector<Step> steps = mixedSteps(seed, count);
      const std::vector<uint8_t> stream = encodeSteps(steps);
      ASSERT_GE(stream.size(), RD_START_BYTES);
      EXPECT_EQ(stream[0], 0);

      PieceInput input(stream, 1);
      RangeDecoder rd{};
      ASSERT_EQ(rdStart(rd, input), RES_OK);
      std::vector<uint32_t> probs(4, RD_PROB_INIT);
      size_t mismatches = 0;
      for (const Step& s : steps) {
        uint32_t got = 0;
        if (s.direct) {
          ASSERT_EQ(rdFlatBits(rd, s.count, got), RES_OK);
        } else {
          ASSERT_EQ(rdBit(rd, probs[s.index], got), RES_OK);
        }
        mismatches += got != s.value;
      }
      EXPECT_EQ(mismatches, 0u);
      ASSERT_EQ(rdEnd(rd), RES_OK);
      // Pieces of one byte: every byte handed out was consumed, and the
      // stream holds no byte more.
      EXPECT_EQ(input.served(), stream.size());
      EXPECT_EQ(rd.inPos, rd.inLimit);
    }
  }
}

TEST(RangeEncoder, TreesMatchTheDecoderTrees) {
  tools::RangeEncoder encoder;
  std::vector<uint32_t> encProbs(64, tools::RE_PROB_INIT);
  std::vector<uint32_t> values;
  for (uint32_t v = 0; v < 64; ++v) values.push_back((v * 37) % 64);
  for (uint32_t v : values) {
    encoder.encodeTreeMsb(encProbs.data(), 6, v);
    encoder.encodeTreeLsb(encProbs.data(), 6, v ^ 21);
  }
  const std::vector<uint8_t> stream = encoder.finish();

  PieceInput input(stream, 4096);
  RangeDecoder rd{};
  ASSERT_EQ(rdStart(rd, input), RES_OK);
  std::vector<uint32_t> decProbs(64, RD_PROB_INIT);
  for (uint32_t v : values) {
    uint32_t msb = 0, lsb = 0;
    ASSERT_EQ(rdTreeMsb(rd, decProbs.data(), 0, 6, msb), RES_OK);
    ASSERT_EQ(rdTreeLsb(rd, decProbs.data(), 0, 6, lsb), RES_OK);
    EXPECT_EQ(msb, v);
    EXPECT_EQ(lsb, v ^ 21);
  }
  EXPECT_EQ(decProbs, encProbs);
}

TEST(RangeEncoder, PricesAreMinusLog2OfTheProbability) {
  // Every probability a model can hold is priced at -log2(p / 2048) bits,
  // to the unit; a likely bit costs less than an unlikely one.
  const double unit = 1 << tools::RE_PRICE_SHIFT;
  for (uint32_t p = 31; p <= 2017; ++p) {
    EXPECT_NEAR(tools::bitPrice(p, 0), -std::log2(p / 2048.0) * unit, 0.5) << p;
    EXPECT_NEAR(tools::bitPrice(p, 1), -std::log2((2048 - p) / 2048.0) * unit, 0.5) << p;
  }
  EXPECT_EQ(tools::bitPrice(tools::RE_PROB_INIT, 0), 1u << tools::RE_PRICE_SHIFT);
  EXPECT_GT(tools::bitPrice(2017, 0), 0u);  // a near-certain bit is not free
  EXPECT_EQ(tools::directPrice(3), 3u << tools::RE_PRICE_SHIFT);
}

}  // namespace
}  // namespace ykdec::test
