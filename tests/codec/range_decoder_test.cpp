// range_decoder_test.cpp: the reference bit operations of the range decoder.
//
// Guards against: a start that lets the first byte matter, results that
// depend on how the input is cut into pieces, an end step that takes too many
// or too few bytes, failures that change code on the way up, and
// probabilities that leave 31..2017.
#include "codec/range_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoder/range_encoder.h"
#include "piece_input.h"

namespace ykdec {
namespace {

using test::PieceInput;
using test::ScriptedInput;

constexpr uint32_t PROB_SLOTS = 8;
constexpr uint32_t MSB_AT = 100;  // a 6-bit tree
constexpr uint32_t LSB_AT = 200;  // a 4-bit reverse tree
constexpr uint32_t PROB_ARRAY = 256;

enum class Op { Bit, Flat, TreeMsb, TreeLsb };
struct Step {
  Op op;
  uint32_t arg;  // probability slot or flat-bit count
  uint32_t value;
};

// A seeded mix of every kind of decision, with skewed adaptive bits so that
// the probabilities wander far from one half.
std::vector<Step> makeScript(uint32_t seed, uint32_t count) {
  std::mt19937 rng(seed);
  std::vector<Step> steps;
  for (uint32_t i = 0; i < count; ++i) {
    switch (rng() % 4) {
      case 0: {
        const uint32_t slot = rng() % PROB_SLOTS;
        steps.push_back({Op::Bit, slot, (rng() % 8) < slot ? 1u : 0u});
        break;
      }
      case 1: {
        const uint32_t bits = 2 + rng() % 25;
        steps.push_back({Op::Flat, bits, static_cast<uint32_t>(rng()) & ((1u << bits) - 1)});
        break;
      }
      case 2: steps.push_back({Op::TreeMsb, 6, static_cast<uint32_t>(rng() % 64)}); break;
      default: steps.push_back({Op::TreeLsb, 4, static_cast<uint32_t>(rng() % 16)}); break;
    }
  }
  return steps;
}

std::vector<uint8_t> encodeScript(const std::vector<Step>& steps, std::vector<uint32_t>& probs) {
  probs.assign(PROB_ARRAY, RD_PROB_INIT);
  tools::RangeEncoder enc;
  for (const Step& s : steps) {
    switch (s.op) {
      case Op::Bit: enc.encodeBit(probs[s.arg], s.value); break;
      case Op::Flat: enc.encodeDirect(s.value, s.arg); break;
      case Op::TreeMsb: enc.encodeTreeMsb(probs.data() + MSB_AT, 6, s.value); break;
      case Op::TreeLsb: enc.encodeTreeLsb(probs.data() + LSB_AT, 4, s.value); break;
    }
  }
  return enc.finish();
}

struct Decoded {
  ResultCode rc = RES_OK;
  std::vector<uint32_t> values;
  std::vector<uint32_t> probs;
  size_t consumed = 0;
};

Decoded decodeScript(const std::vector<Step>& steps, PieceInput& input) {
  Decoded d;
  d.probs.assign(PROB_ARRAY, RD_PROB_INIT);
  RangeDecoder rd{};
  d.rc = rdStart(rd, input);
  for (size_t i = 0; d.rc == RES_OK && i < steps.size(); ++i) {
    uint32_t v = 0;
    const Step& s = steps[i];
    switch (s.op) {
      case Op::Bit: d.rc = rdBit(rd, d.probs[s.arg], v); break;
      case Op::Flat: d.rc = rdFlatBits(rd, s.arg, v); break;
      case Op::TreeMsb: d.rc = rdTreeMsb(rd, d.probs.data(), MSB_AT, 6, v); break;
      case Op::TreeLsb: d.rc = rdTreeLsb(rd, d.probs.data(), LSB_AT, 4, v); break;
    }
    if (d.rc == RES_OK) d.values.push_back(v);
  }
  if (d.rc == RES_OK) d.rc = rdEnd(rd);
  d.consumed = input.served() - static_cast<size_t>(rd.inLimit - rd.inPos);
  return d;
}

std::vector<uint32_t> valuesOf(const std::vector<Step>& steps) {
  std::vector<uint32_t> v;
  for (const Step& s : steps) v.push_back(s.value);
  return v;
}

// Same bits, same adapted probabilities and exactly the whole stream
// consumed (the end step included), whatever the piece size.
TEST(RangeDecoder, DecodesTheSameWhateverThePieceSize) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<Step> steps = makeScript(seed, 2000);
    std::vector<uint32_t> encoderProbs;
    const std::vector<uint8_t> stream = encodeScript(steps, encoderProbs);
    for (uint32_t pieceSize : {1u, 3u, 4096u}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " piece " << pieceSize);
      PieceInput input(stream, pieceSize);
      const Decoded d = decodeScript(steps, input);
      ASSERT_EQ(d.rc, RES_OK);
      EXPECT_EQ(d.values, valuesOf(steps));
      EXPECT_EQ(d.probs, encoderProbs);
      EXPECT_EQ(d.consumed, stream.size());
    }
  }
}

TEST(RangeDecoder, FirstStartByteHasNoEffect) {
  const std::vector<Step> steps = makeScript(7, 500);
  std::vector<uint32_t> probs;
  std::vector<uint8_t> stream = encodeScript(steps, probs);
  ASSERT_EQ(stream[0], 0);
  stream[0] = 0xA5;
  PieceInput input(stream, 4096);
  const Decoded d = decodeScript(steps, input);
  ASSERT_EQ(d.rc, RES_OK);
  EXPECT_EQ(d.values, valuesOf(steps));
}

TEST(RangeDecoder, ProbabilitiesSaturateAt31And2017) {
  for (uint32_t bit : {0u, 1u}) {
    SCOPED_TRACE(bit);
    std::vector<Step> steps(400, Step{Op::Bit, 0, bit});
    std::vector<uint32_t> probs;
    const std::vector<uint8_t> stream = encodeScript(steps, probs);
    PieceInput input(stream, 4096);
    RangeDecoder rd{};
    ASSERT_EQ(rdStart(rd, input), RES_OK);
    uint32_t p = RD_PROB_INIT;
    uint32_t previous = p;
    for (uint32_t i = 0; i < steps.size(); ++i) {
      uint32_t got = 2;
      ASSERT_EQ(rdBit(rd, p, got), RES_OK);
      ASSERT_EQ(got, bit);
      // Moves towards the bound every step until it sits there.
      if (bit == 0) {
        ASSERT_TRUE(p > previous || p == 2017u) << p;
      } else {
        ASSERT_TRUE(p < previous || p == 31u) << p;
      }
      previous = p;
    }
    EXPECT_EQ(p, bit == 0 ? 2017u : 31u);
  }
}

TEST(RangeDecoder, EmptyPieceIsCorruptData) {
  const std::vector<Step> steps = makeScript(11, 300);
  std::vector<uint32_t> probs;
  const std::vector<uint8_t> stream = encodeScript(steps, probs);

  // At the start: only four bytes before the input runs dry.
  {
    ScriptedInput input({{0, 1}, {2, 3}, {}});
    RangeDecoder rd{};
    EXPECT_EQ(rdStart(rd, input), RES_CORRUPT_DATA);
    EXPECT_EQ(input.reads(), 3u);
  }
  // While widening: the stream cut short in the middle.
  {
    PieceInput input(std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() / 2),
                     16);
    EXPECT_EQ(decodeScript(steps, input).rc, RES_CORRUPT_DATA);
  }
  // In the end step, with the piece used up.
  {
    ScriptedInput input({});
    RangeDecoder rd{RD_MIN_RANGE - 1, 0, nullptr, nullptr, &input};
    EXPECT_EQ(rdEnd(rd), RES_CORRUPT_DATA);
    EXPECT_EQ(input.reads(), 1u);
  }
}

TEST(RangeDecoder, FailingReadCodePassesUnchanged) {
  const std::vector<Step> steps = makeScript(13, 300);
  std::vector<uint32_t> probs;
  const std::vector<uint8_t> stream = encodeScript(steps, probs);
  for (ResultCode code : {RES_FAIL, RES_NO_MEMORY, ResultCode{77}}) {
    // Read 1 is in rdStart, read 4 in a widening step (8-byte pieces).
    for (uint64_t failingRead : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "code " << code << " read " << failingRead);
      PieceInput input(stream, 8);
      input.failFrom(failingRead, code);
      EXPECT_EQ(decodeScript(steps, input).rc, code);
    }
    // In rdEnd, with the piece used up.
    PieceInput input({}, 8);
    input.failFrom(1, code);
    RangeDecoder rd{RD_MIN_RANGE - 1, 0, nullptr, nullptr, &input};
    EXPECT_EQ(rdEnd(rd), code);
  }
}

// rdEnd takes no byte with the range at 2^24 or more, else exactly one,
// reading only when the piece is used up.
TEST(RangeDecoder, EndTakesAtMostTheOnePendingByte) {
  const uint8_t held[3] = {1, 2, 3};
  struct Case {
    uint32_t range;
    bool pieceUsedUp;
    size_t wantReads;
    size_t wantTaken;  // bytes of `held` or of the fresh piece taken
  };
  const Case cases[] = {
      {RD_MIN_RANGE, false, 0, 0},
      {0xFFFFFFFFu, true, 0, 0},
      {RD_MIN_RANGE - 1, false, 0, 1},
      {RD_MIN_RANGE - 1, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.range << " " << c.pieceUsedUp);
    ScriptedInput input({{9, 9, 9, 9}});
    const uint8_t* pos = c.pieceUsedUp ? held + 3 : held;
    RangeDecoder rd{c.range, 0, pos, held + 3, &input};
    ASSERT_EQ(rdEnd(rd), RES_OK);
    EXPECT_EQ(input.reads(), c.wantReads);
    if (c.wantReads == 0) {
      EXPECT_EQ(rd.inPos, pos + c.wantTaken);
    } else {
      EXPECT_EQ(rd.inLimit - rd.inPos, 4 - static_cast<std::ptrdiff_t>(c.wantTaken));
    }
  }
}

}  // namespace
}  // namespace ykdec
