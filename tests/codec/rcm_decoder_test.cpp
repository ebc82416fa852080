// rcm_decoder_test.cpp: property parsing and the RCM symbol loop.
//
// Guards against: wrong context widths or array sizes from a property byte,
// a decoder that takes input beyond what it needs, distances checked off by
// one, writes at or past the end of the output, an early end marker treated
// as an error (or a full buffer that reads on into the marker), state left
// in the caller's record after a failure, and a fast loop whose results
// depend on how the input is cut into pieces or that drifts from the
// reference bit operations.
#include "codec/rcm_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoder/rcm_encoder.h"
#include "piece_input.h"
#include "reference_rcm.h"

namespace ykdec {
namespace {

using test::PieceInput;

constexpr uint8_t GUARD = 0xEE;
constexpr uint32_t GUARD_BYTES = 64;
const uint8_t SENTINEL[2] = {0, 0};

struct Decoded {
  ResultCode rc;
  uint32_t produced;
  std::vector<uint8_t> out;  // the outSize bytes of the buffer
  size_t consumed;           // input bytes taken (on success)
  uint64_t reads;
};

// Decodes into a buffer followed by guard bytes and checks on every path
// that the guard survives and that a failure leaves produced 0 and the
// record's input positions alone.
Decoded decode(uint8_t propByte, const std::vector<uint8_t>& stream, uint32_t outSize,
               uint32_t pieceSize = 4096, PieceInput* customInput = nullptr) {
  RcmDecoder decoder{};
  const uint8_t props[5] = {propByte, 0, 0, 1, 0};
  EXPECT_EQ(rcmParseProps(decoder.props, props, 5), RES_OK);
  std::vector<uint32_t> probs(rcmProbCount(decoder.props), 12345);
  decoder.probs = probs.data();
  decoder.inPos = SENTINEL;
  decoder.inLimit = SENTINEL + 1;

  std::vector<uint8_t> buffer(size_t{outSize} + GUARD_BYTES, GUARD);
  PieceInput ownInput(stream, pieceSize);
  PieceInput& input = customInput != nullptr ? *customInput : ownInput;
  uint32_t produced = 777;
  const ResultCode rc = rcmDecode(decoder, input, buffer.data(), outSize, produced);

  for (uint32_t i = 0; i < GUARD_BYTES; ++i) EXPECT_EQ(buffer[outSize + i], GUARD) << "past end";
  Decoded d{rc, produced, std::vector<uint8_t>(buffer.begin(), buffer.begin() + outSize), 0,
            input.reads()};
  if (rc == RES_OK) {
    d.consumed = input.served() - static_cast<size_t>(decoder.inLimit - decoder.inPos);
  } else {
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(decoder.inPos, SENTINEL);
    EXPECT_EQ(decoder.inLimit, SENTINEL + 1);
  }
  return d;
}

TEST(RcmProps, SplitsThePropertyByte) {
  struct Case {
    uint8_t byte;
    RcmProps want;
    uint32_t probCount;
  };
  const Case cases[] = {
      {0, {0, 0, 0}, 2614},
      {93, {3, 0, 2}, 7990},
      {224, {8, 4, 4}, 3147574},
      {45 + 9 + 1, {1, 1, 1}, 1846 + 768 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.byte});
    const uint8_t bytes[6] = {c.byte, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    RcmProps props{9, 9, 9};
    ASSERT_EQ(rcmParseProps(props, bytes, 5), RES_OK);
    EXPECT_EQ(props.litCtxBits, c.want.litCtxBits);
    EXPECT_EQ(props.litPosBits, c.want.litPosBits);
    EXPECT_EQ(props.posBits, c.want.posBits);
    EXPECT_EQ(rcmProbCount(props), c.probCount);
    // Extra bytes are ignored.
    ASSERT_EQ(rcmParseProps(props, bytes, 6), RES_OK);
    EXPECT_EQ(rcmProbCount(props), c.probCount);
  }
  EXPECT_EQ(4 * rcmProbCount({8, 4, 4}), 12590296u);
  EXPECT_EQ(4 * rcmProbCount({0, 0, 0}), 10456u);
}

TEST(RcmProps, RejectsUnusableBlocksAndLeavesPropsAlone) {
  const uint8_t byte225[5] = {225, 0, 0, 0, 0};
  const uint8_t byte255[5] = {255, 0, 0, 0, 0};
  const uint8_t valid[5] = {0, 0, 0, 0, 0};
  struct Case {
    const uint8_t* data;
    uint32_t size;
  };
  for (const Case& c : {Case{byte225, 5}, Case{byte255, 5}, Case{valid, 4}, Case{nullptr, 0}}) {
    RcmProps props{7, 3, 2};
    EXPECT_EQ(rcmParseProps(props, c.data, c.size), RES_CORRUPT_DATA);
    EXPECT_EQ(props.litCtxBits, 7u);
    EXPECT_EQ(props.litPosBits, 3u);
    EXPECT_EQ(props.posBits, 2u);
  }
}

TEST(RcmDecode, EmptyOutputTakesExactlyTheFiveStartBytes) {
  const std::vector<uint8_t> ten(10, 0x5A);
  const Decoded d = decode(93, ten, 0);
  EXPECT_EQ(d.rc, RES_OK);
  EXPECT_EQ(d.produced, 0u);
  EXPECT_EQ(d.consumed, 5u);
  EXPECT_EQ(d.reads, 1u);

  for (size_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decode(93, std::vector<uint8_t>(n, 0), 0).rc, RES_CORRUPT_DATA);
  }
}

using Symbols = std::function<void(tools::RcmSymbolWriter&)>;

std::vector<uint8_t> streamOf(const Symbols& symbols, uint8_t propByte = 93, bool raw = false) {
  tools::RcmSymbolWriter w(propByte, raw);
  symbols(w);
  return w.finish();
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Streams stated symbol by symbol: what they produce, or that they fail.
TEST(RcmDecode, SymbolLevelCases) {
  struct Case {
    const char* name;
    Symbols symbols;
    uint32_t outSize;
    ResultCode rc;
    std::vector<uint8_t> want;  // the first `produced` bytes
  };
  const Case cases[] = {
      {"short repeat first", [](auto& w) { w.shortRepeat(); }, 4, RES_CORRUPT_DATA, {}},
      {"repeat with a length first", [](auto& w) { w.repeat(0, 2); }, 4, RES_CORRUPT_DATA, {}},
      {"older repeat first", [](auto& w) { w.repeat(3, 5); }, 8, RES_CORRUPT_DATA, {}},
      {"run from distance 1",
       [](auto& w) {
         w.literal(65);
         w.match(1, 10);
       },
       11, RES_OK, bytesOf("AAAAAAAAAAA")},
      {"distance equal to the position copies from the start",
       [](auto& w) {
         w.literal('x');
         w.literal('y');
         w.literal('z');
         w.match(3, 5);
       },
       8, RES_OK, bytesOf("xyzxyzxy")},
      {"distance one beyond the position",
       [](auto& w) {
         w.literal('x');
         w.literal('y');
         w.literal('z');
         w.distanceValue(3, 5);
       },
       8, RES_CORRUPT_DATA, {}},
      {"far distance beyond the position",
       [](auto& w) {
         w.literal('x');
         w.distanceValue(0xFFFFFFFEu, 2);
       },
       8, RES_CORRUPT_DATA, {}},
      {"match longer than the space fills it exactly",
       [](auto& w) {
         w.literal('a');
         w.literal('b');
         w.literal('c');
         w.match(3, 273);
       },
       100, RES_OK, {}},
      {"end marker before the buffer is full",
       [](auto& w) {
         for (char ch : std::string("hello")) w.literal(static_cast<uint8_t>(ch));
         w.endMarker();
       },
       50, RES_OK, bytesOf("hello")},
      {"short matches write only their own bytes",
       [](auto& w) {
         for (char ch : std::string("abcdefghijklmnop")) w.literal(static_cast<uint8_t>(ch));
         w.match(8, 3);
         w.match(13, 8);
         w.match(9, 2);
         w.match(11, 5);
         w.endMarker();
       },
       40, RES_OK, bytesOf("abcdefghijklmnopijkghijklmnkgkghij")},
      {"end marker as the first symbol",
       [](auto& w) { w.endMarker(); }, 50, RES_OK, {}},
      {"every kind of repeat",
       [](auto& w) {
         for (char ch : std::string("abcdefgh")) w.literal(static_cast<uint8_t>(ch));
         w.match(8, 2);
         w.match(5, 2);
         w.match(3, 3);
         w.match(7, 2);
         w.repeat(1, 3);
         w.shortRepeat();
         w.repeat(2, 2);
         w.repeat(3, 4);
         w.repeat(0, 2);
         w.literal('!');
       },
       30, RES_OK, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::RcmSymbolWriter w(93, /*raw=*/true);
    c.symbols(w);
    const std::vector<uint8_t> stream = w.finish();
    for (uint32_t pieceSize : {1u, 4096u}) {
      SCOPED_TRACE(pieceSize);
      const Decoded d = decode(93, stream, c.outSize, pieceSize);
      ASSERT_EQ(d.rc, c.rc);
      if (c.rc != RES_OK) continue;
      // The writer's own output is what a decoder must produce, cut to the
      // buffer; explicit expectations pin down the semantics independently.
      std::vector<uint8_t> expected = w.output();
      if (expected.size() > c.outSize) expected.resize(c.outSize);
      if (!c.want.empty()) {
        EXPECT_EQ(expected, c.want);
      }
      ASSERT_EQ(d.produced, expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), d.out.begin()));
      // Bytes after an early end stay untouched.
      for (uint32_t i = d.produced; i < c.outSize; ++i) ASSERT_EQ(d.out[i], GUARD);
    }
  }
}

// A full buffer ends the decode before the end marker is read.
TEST(RcmDecode, FullBufferLeavesTheEndMarkerUnread) {
  const auto text = [](auto& w) {
    for (char ch : std::string("hello, hello, hello")) w.literal(static_cast<uint8_t>(ch));
  };
  const std::vector<uint8_t> plain = streamOf(text);
  const std::vector<uint8_t> marked = streamOf([&](auto& w) {
    text(w);
    w.endMarker();
  });
  ASSERT_GT(marked.size(), plain.size());
  const Decoded withMarker = decode(93, marked, 19);
  ASSERT_EQ(withMarker.rc, RES_OK);
  EXPECT_EQ(withMarker.produced, 19u);
  EXPECT_EQ(withMarker.out, bytesOf("hello, hello, hello"));
  EXPECT_LT(withMarker.consumed, marked.size());
  EXPECT_EQ(decode(93, plain, 19).consumed, plain.size());
}

TEST(RcmDecode, FailingReadCodePassesUnchanged) {
  std::vector<uint8_t> data(20000);
  std::mt19937 rng(5);
  for (auto& b : data) b = static_cast<uint8_t>(rng() % 16);
  const std::vector<uint8_t> stream = tools::rcmEncode(data.data(), data.size(), {});
  for (ResultCode code : {RES_FAIL, RES_NO_MEMORY, ResultCode{42}}) {
    for (uint64_t failingRead : {1u, 2u, 9u}) {
      SCOPED_TRACE(testing::Message() << code << " at read " << failingRead);
      PieceInput input(stream, 1000);
      input.failFrom(failingRead, code);
      EXPECT_EQ(decode(93, stream, 20000, 1000, &input).rc, code);
    }
  }
  // The input running dry is the decoder's own failure.
  const std::vector<uint8_t> cut(stream.begin(), stream.begin() + stream.size() / 2);
  EXPECT_EQ(decode(93, cut, 20000).rc, RES_CORRUPT_DATA);
}

std::vector<uint8_t> includeFiles(size_t limit) {
  std::vector<uint8_t> all;
  for (const char* name : {"/usr/include/stdio.h", "/usr/include/stdlib.h",
                           "/usr/include/string.h", "/usr/include/unistd.h",
                           "/usr/include/elf.h", "/usr/include/link.h"}) {
    std::ifstream f(name, std::ios::binary);
    all.insert(all.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (all.size() >= limit) break;
  }
  if (all.size() > limit) all.resize(limit);
  return all;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> roundTripSamples() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> samples;
  samples.emplace_back("headers", includeFiles(400000));
  std::vector<uint8_t> noise(70000);
  std::mt19937 rng(99);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  samples.emplace_back("random", noise);
  // Long runs and short periods: overlapping copies at short distances.
  std::vector<uint8_t> runs;
  for (uint32_t period : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 16u, 17u, 31u}) {
    for (uint32_t i = 0; i < 5000 + 997 * period; ++i)
      runs.push_back(static_cast<uint8_t>('a' + i % period));
    runs.push_back(static_cast<uint8_t>(period));
  }
  runs.insert(runs.end(), 300000, 0);
  samples.emplace_back("runs", runs);
  samples.emplace_back("one byte", std::vector<uint8_t>{42});
  return samples;
}

TEST(RcmDecode, RoundTripsRealData) {
  for (const auto& [name, data] : roundTripSamples()) {
    for (uint8_t propByte : {uint8_t{0}, uint8_t{93}, uint8_t{224}}) {
      for (bool endMarker : {false, true}) {
        SCOPED_TRACE(testing::Message() << name << " props " << int{propByte} << " marker "
                                        << endMarker);
        tools::RcmEncodeOptions options;
        options.propByte = propByte;
        options.endMarker = endMarker;
        options.optimal = false;
        const std::vector<uint8_t> stream = tools::rcmEncode(data.data(), data.size(), options);
        const auto size = static_cast<uint32_t>(data.size());
        for (uint32_t pieceSize : {1u, 4096u}) {
          const Decoded d = decode(propByte, stream, size, pieceSize);
          ASSERT_EQ(d.rc, RES_OK) << pieceSize;
          ASSERT_EQ(d.produced, size);
          ASSERT_TRUE(d.out == data) << pieceSize;
            if (!endMarker) {
            EXPECT_EQ(d.consumed, stream.size());
          }
        }
        // With a marker, a larger buffer stops at it.
        if (endMarker) {
          const Decoded d = decode(propByte, stream, size + 100);
          ASSERT_EQ(d.rc, RES_OK);
          EXPECT_EQ(d.produced, size);
          EXPECT_EQ(d.consumed, stream.size());
        }
      }
    }
  }
}

// The fast decoder against the reference one, on valid streams cut at random
// points, with flipped bytes, with buffers of any size, and on plain noise:
// the same result, output and input consumed, for several piece sizes.
TEST(RcmDecode, MatchesTheReferenceDecoderOnHostileInput) {
  std::mt19937 rng(2024);
  const std::vector<uint8_t> text = includeFiles(60000);
  uint32_t successes = 0;
  for (uint8_t propByte : {uint8_t{0}, uint8_t{93}, uint8_t{58}}) {
    tools::RcmEncodeOptions options;
    options.propByte = propByte;
    options.endMarker = true;
    const std::vector<uint8_t> valid = tools::rcmEncode(text.data(), text.size(), options);
    RcmProps props{};
    const uint8_t propBytes[5] = {propByte, 0, 0, 0, 0};
    ASSERT_EQ(rcmParseProps(props, propBytes, 5), RES_OK);
    for (int trial = 0; trial < 90; ++trial) {
      std::vector<uint8_t> stream;
      uint32_t outSize = 0;
      switch (trial % 4) {
        case 3:  // intact, with a buffer that ends anywhere up to past the marker
          stream = valid;
          outSize = static_cast<uint32_t>(rng() % (text.size() + 50));
          break;
        case 0:
          stream.assign(valid.begin(),
                        valid.begin() + static_cast<std::ptrdiff_t>(rng() % valid.size()));
          outSize = static_cast<uint32_t>(text.size());
          break;
        case 1:
          stream = valid;
          for (int flips = 0; flips < 3; ++flips)
            stream[5 + rng() % (stream.size() - 5)] ^= static_cast<uint8_t>(1 + rng() % 255);
          outSize = static_cast<uint32_t>(text.size() + rng() % 100);
          break;
        default:
          stream.resize(rng() % 3000);
          for (auto& b : stream) b = static_cast<uint8_t>(rng());
          outSize = static_cast<uint32_t>(rng() % 2 ? rng() % 64 : rng() % 20000);
          break;
      }
      test::PieceInput refInput(stream, 4096);
      const test::ReferenceResult want = test::referenceRcmDecode(props, refInput, outSize);
      for (uint32_t pieceSize : {1u, 7u, 4096u}) {
        SCOPED_TRACE(testing::Message() << "props " << int{propByte} << " trial " << trial
                                        << " piece " << pieceSize);
        const Decoded got = decode(propByte, stream, outSize, pieceSize);
        ASSERT_EQ(got.rc, want.rc);
        if (want.rc != RES_OK) {
          // Everything before the failing symbol was decoded alike.
          ASSERT_TRUE(std::equal(got.out.begin(), got.out.begin() + want.failedAt,
                                 want.out.begin()));
          continue;
        }
        ++successes;
        ASSERT_EQ(got.produced, want.produced);
        ASSERT_TRUE(std::equal(got.out.begin(), got.out.begin() + got.produced, want.out.begin()));
        EXPECT_EQ(got.consumed, refInput.served() - want.inputLeft);
      }
    }
  }
  // Enough of the trials get through to compare whole outputs too.
  EXPECT_GT(successes, 30u);
}

}  // namespace
}  // namespace ykdec
