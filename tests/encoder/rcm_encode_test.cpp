// rcm_encode_test.cpp: rcmEncode streams decode to their input with every
// context width, with and without an end marker, and end exactly where the
// decoder stops reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "encoder/rcm_encoder.h"
#include "encoder_samples.h"
#include "rcm_decode_helper.h"

namespace ykdec::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Long runs, a short period and near-copies with edits, which exercise
// distance 1, repeats of older distances and single-byte repeats.
Bytes structuredBytes() {
  Bytes bytes(70000, 'a');
  std::mt19937 rng(7);
  Bytes record = randomBytes(300, 11);
  for (int i = 0; i < 400; ++i) {
    record[rng() % record.size()] = static_cast<uint8_t>(rng());
    bytes.insert(bytes.end(), record.begin(), record.end());
    for (int k = 0; k < 5; ++k) bytes.push_back(static_cast<uint8_t>("xyxyz"[k]));
  }
  bytes.insert(bytes.end(), 1000, 0);
  return bytes;
}

struct Sample {
  const char* name;
  Bytes data;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"two bytes", {0xFF, 0xFF}},
      {"random", randomBytes(40000, 3)},
      {"structured", structuredBytes()},
      {"headers", headerSample(200000)},
  };
  return all;
}

void expectRoundTrip(const Sample& sample, const tools::RcmEncodeOptions& options) {
  SCOPED_TRACE(std::string(sample.name) + " prop " + std::to_string(options.propByte) +
               (options.endMarker ? " with end marker" : ""));
  const Bytes stream = tools::rcmEncode(sample.data.data(), sample.data.size(), options);
  const uint32_t size = static_cast<uint32_t>(sample.data.size());

  const DecodeOutcome exact = decodeRcm(options.propByte, stream, size);
  ASSERT_EQ(exact.result, RES_OK);
  EXPECT_EQ(exact.produced, size);
  EXPECT_TRUE(exact.out == sample.data);
  // A stream without a marker ends where the decoder stops; with one, the
  // full buffer leaves the marker unread.
  if (!options.endMarker) {
    EXPECT_EQ(exact.consumed, stream.size());
  } else {
    EXPECT_LE(exact.consumed, stream.size());
    const DecodeOutcome roomy = decodeRcm(options.propByte, stream, size + 100);
    ASSERT_EQ(roomy.result, RES_OK);
    EXPECT_EQ(roomy.produced, size);
    EXPECT_TRUE(std::equal(sample.data.begin(), sample.data.end(), roomy.out.begin()));
    EXPECT_EQ(roomy.consumed, stream.size());
  }
}

class RcmEncodeRoundTrip : public ::testing::TestWithParam<uint8_t> {};

TEST_P(RcmEncodeRoundTrip, EverySampleDecodesToItsInput) {
  for (const Sample& sample : samples()) {
    for (bool endMarker : {false, true}) {
      tools::RcmEncodeOptions options;
      options.propByte = GetParam();
      options.endMarker = endMarker;
      expectRoundTrip(sample, options);
    }
  }
}

// 0, 93 and 224 are the extremes and the usual choice; the others widen one
// context at a time (litCtxBits 8, litPosBits 4, posBits 4) or mix them.
INSTANTIATE_TEST_SUITE_P(PropertyBytes, RcmEncodeRoundTrip,
                         ::testing::Values(0, 93, 224, 8, 36, 180, 1, 58, 121, 219));

TEST(RcmEncode, EveryLevelRoundTripsAndTheFastParseToo) {
  const Sample& headers = samples().back();
  const Sample& structured = samples()[4];
  for (int level = 1; level <= 9; level += 2) {
    SCOPED_TRACE("level " + std::to_string(level));
    expectRoundTrip(headers, tools::rcmOptionsForLevel(level));
    expectRoundTrip(structured, tools::rcmOptionsForLevel(level, 93, true));
  }
  tools::RcmEncodeOptions small;
  small.windowLog = 16;
  small.optimal = false;
  small.optimalSpan = 0;
  small.binaryTree = false;
  expectRoundTrip(headers, small);
}

TEST(RcmEncode, OneBytePiecesGiveTheSameResultAsLargePieces) {
  const Sample& structured = samples()[4];
  tools::RcmEncodeOptions options;
  options.endMarker = true;
  const Bytes stream = tools::rcmEncode(structured.data.data(), structured.data.size(), options);
  const uint32_t size = static_cast<uint32_t>(structured.data.size()) + 1;
  const DecodeOutcome large = decodeRcm(options.propByte, stream, size, 1u << 20);
  const DecodeOutcome single = decodeRcm(options.propByte, stream, size, 1);
  ASSERT_EQ(large.result, RES_OK);
  ASSERT_EQ(single.result, RES_OK);
  EXPECT_EQ(single.produced, large.produced);
  EXPECT_TRUE(single.out == large.out);
  EXPECT_EQ(single.consumed, stream.size());
  EXPECT_EQ(large.consumed, stream.size());
}

// A parser that found no matches would still round-trip; these bounds catch
// it (and a broken price model) on data that is plainly compressible.
TEST(RcmEncode, CompressibleDataShrinks) {
  const Sample& headers = samples().back();
  if (headers.data.size() < 100000) GTEST_SKIP() << "too few system headers";
  const Bytes packed = tools::rcmEncode(headers.data.data(), headers.data.size(), {});
  EXPECT_LT(packed.size() * 4, headers.data.size());

  const Bytes run(1 << 20, 0x41);
  EXPECT_LT(tools::rcmEncode(run.data(), run.size(), {}).size(), 300u);

  const Bytes noise = randomBytes(1 << 16, 5);
  EXPECT_LT(tools::rcmEncode(noise.data(), noise.size(), {}).size(), noise.size() + noise.size() / 50);
}

TEST(RcmPropertyBytes, PropByteThenDictionaryHintRoundedUp) {
  using Props = std::array<uint8_t, 5>;
  EXPECT_EQ(tools::rcmPropertyBytes(93, 0), (Props{93, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(tools::rcmPropertyBytes(0, 1u << 16), (Props{0, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(tools::rcmPropertyBytes(224, (1u << 16) + 1), (Props{224, 0x00, 0x00, 0x02, 0x00}));
  EXPECT_EQ(tools::rcmPropertyBytes(93, 3000000), (Props{93, 0x00, 0x00, 0x40, 0x00}));
  EXPECT_EQ(tools::rcmPropertyBytes(93, 0xFFFFFFFFu), (Props{93, 0xFF, 0xFF, 0xFF, 0xFF}));

  RcmProps props{};
  const Props bytes = tools::rcmPropertyBytes(93, 12345);
  ASSERT_EQ(rcmParseProps(props, bytes.data(), 5), RES_OK);
  EXPECT_EQ(props.litCtxBits, 3u);
  EXPECT_EQ(props.litPosBits, 0u);
  EXPECT_EQ(props.posBits, 2u);
}

}  // namespace
}  // namespace ykdec::test
