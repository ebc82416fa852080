// rcm_stream_test.cpp: the windowed RCM decoder (rcmStream*) against
// rcmDecode on the same streams.
//
// Guards against: a match cut by the window's end that loses or repeats
// bytes, position contexts that shift when the window slides, a distance
// beyond the window that reads outside the buffer instead of the far
// history, a far history fed out of order, and a verdict or a count of good
// bytes on damaged input that differs from the whole-buffer decoder's.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/far_memory.h"
#include "codec/piece_input.h"
#include "codec/rcm_decoder.h"
#include "encoder/rcm_encoder.h"

namespace ykdec {
namespace {

using test::MemoryFarHistory;
using test::PieceInput;

RcmProps propsOf(uint8_t propByte) {
  const uint8_t bytes[5] = {propByte, 0, 0, 1, 0};
  RcmProps props{};
  EXPECT_EQ(rcmParseProps(props, bytes, 5), RES_OK);
  return props;
}

struct Decoded {
  ResultCode rc;
  std::vector<uint8_t> out;  // the good bytes: produced on success, written on failure
  size_t consumed;           // input bytes taken, on success
};

Decoded wholeDecode(uint8_t propByte, const std::vector<uint8_t>& packed, uint32_t outSize) {
  RcmDecoder decoder{propsOf(propByte), nullptr, nullptr, nullptr, 0};
  std::vector<uint32_t> probs(rcmProbCount(decoder.props));
  decoder.probs = probs.data();
  PieceInput input(packed, 4096);
  std::vector<uint8_t> out(outSize);
  uint32_t produced = 0;
  Decoded d{rcmDecode(decoder, input, out.data(), outSize, produced), {}, 0};
  out.resize(d.rc == RES_OK ? produced : decoder.outWritten);
  d.out = std::move(out);
  if (d.rc == RES_OK)
    d.consumed = input.served() - static_cast<size_t>(decoder.inLimit - decoder.inPos);
  return d;
}

struct Window {
  uint32_t history;  // bytes the slide keeps
  uint32_t step;     // bytes asked for per call
  uint32_t piece;    // input piece size
};

// Decodes in calls of `step` bytes into a window of history + step (at least
// 16) bytes, collecting each call's new bytes as a caller's sink would.
Decoded streamDecode(uint8_t propByte, const std::vector<uint8_t>& packed, uint64_t outSize,
                     const Window& w, FarHistory* far, RcmStream* last = nullptr) {
  RcmStream s{};
  s.props = propsOf(propByte);
  std::vector<uint32_t> probs(rcmProbCount(s.props));
  s.probs = probs.data();
  s.outSize = outSize;
  s.far = far;
  PieceInput input(packed, w.piece);
  const uint32_t room = (std::max(w.step, 16u) + 15) & ~15u;
  std::vector<uint8_t> window(w.history + room, 0xEE);
  const uint32_t capacity = static_cast<uint32_t>(window.size());
  Decoded d{rcmStreamStart(s, input), {}, 0};
  uint32_t handed = 0;
  while (d.rc == RES_OK && !s.finished) {
    const uint32_t limit = std::min(capacity, s.outPos + w.step);
    d.rc = rcmStreamDecode(s, window.data(), limit);
    const uint32_t good = d.rc == RES_OK ? s.outPos : s.written;
    EXPECT_LE(good, limit);
    if (good > handed) d.out.insert(d.out.end(), window.begin() + handed, window.begin() + good);
    handed = std::max(handed, good);
    if (d.rc == RES_OK && !s.finished && s.outPos == capacity) {
      uint32_t dropped = 0;
      d.rc = rcmStreamSlide(s, window.data(), w.history, dropped);
      EXPECT_GE(s.outPos, std::min<uint32_t>(w.history, capacity));
      EXPECT_EQ(dropped % 16, 0u);
      EXPECT_GT(dropped, 0u);
      handed -= dropped;
    }
  }
  if (d.rc == RES_OK) d.consumed = input.served() - static_cast<size_t>(s.inLimit - s.inPos);
  if (last != nullptr) *last = s;
  return d;
}

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed, uint32_t alphabet = 256) {
  std::vector<uint8_t> data(size);
  std::mt19937 rng(seed);
  for (auto& b : data) b = static_cast<uint8_t>(rng() % alphabet);
  return data;
}

std::vector<uint8_t> sampleText(size_t size) {
  const std::string words = "the quick brown fox jumps over the lazy dog; 0123456789\n";
  std::vector<uint8_t> data;
  std::mt19937 rng(7);
  while (data.size() < size)
    data.insert(data.end(), words.begin() + static_cast<std::ptrdiff_t>(rng() % 20), words.end());
  data.resize(size);
  return data;
}

// A random block, other random bytes, then the block again and a piece of it
// once more: matches at distances of about 100 KiB and more, which only the
// far history can serve in a small window.
std::vector<uint8_t> farRepeats() {
  const std::vector<uint8_t> a = randomBytes(20000, 1);
  std::vector<uint8_t> data = a;
  const std::vector<uint8_t> gap = randomBytes(100000, 2, 4);
  data.insert(data.end(), gap.begin(), gap.end());
  data.insert(data.end(), a.begin(), a.end());
  data.insert(data.end(), gap.begin(), gap.begin() + 5000);
  data.insert(data.end(), a.begin() + 300, a.begin() + 900);
  return data;
}

struct Sample {
  const char* name;
  std::vector<uint8_t> plain;
  uint8_t propByte;
  bool endMarker;
};

std::vector<Sample> samples() {
  return {{"text", sampleText(60000), 93, false},
          {"binary", randomBytes(30000, 3, 40), 93, false},
          {"far repeats", farRepeats(), 93, false},
          {"other shape, end marker", sampleText(20000), 0x5A, true},
          {"runs", std::vector<uint8_t>(5000, 'x'), 93, true}};
}

std::vector<uint8_t> encode(const Sample& s) {
  tools::RcmEncodeOptions options;
  options.propByte = s.propByte;
  options.endMarker = s.endMarker;
  return tools::rcmEncode(s.plain.data(), s.plain.size(), options);
}

const Window WINDOWS[] = {{1, 1, 4096},     {1, 37, 1},       {17, 4096, 4096},      {300, 1, 61},
                          {4096, 37, 4096}, {65536, 4096, 1}, {1u << 20, 4096, 4096}};

TEST(RcmStream, MatchesTheWholeBufferDecoder) {
  for (const Sample& sample : samples()) {
    const std::vector<uint8_t> packed = encode(sample);
    // An end marker stops the whole-buffer decoder early: ask for more.
    const uint32_t outSize =
        static_cast<uint32_t>(sample.plain.size()) + (sample.endMarker ? 100 : 0);
    const Decoded whole = wholeDecode(sample.propByte, packed, outSize);
    ASSERT_EQ(whole.rc, RES_OK);
    ASSERT_EQ(whole.out, sample.plain);
    for (const Window& w : WINDOWS) {
      SCOPED_TRACE(testing::Message() << sample.name << ", history " << w.history << ", step "
                                      << w.step << ", piece " << w.piece);
      MemoryFarHistory far;
      const Decoded streamed = streamDecode(sample.propByte, packed, outSize, w, &far);
      EXPECT_EQ(streamed.rc, RES_OK);
      EXPECT_EQ(streamed.out == whole.out, true);
      EXPECT_EQ(streamed.consumed, whole.consumed);
      EXPECT_EQ(far.badReads(), 0u);
    }
  }
}

TEST(RcmStream, OutputSizeCutsTheStreamAsTheWholeBufferDecoderDoes) {
  const Sample sample = samples()[2];
  const std::vector<uint8_t> packed = encode(sample);
  for (uint32_t outSize : {0u, 1u, 19u, 20001u, 125000u}) {
    SCOPED_TRACE(outSize);
    const Decoded whole = wholeDecode(93, packed, outSize);
    MemoryFarHistory far;
    const Decoded streamed = streamDecode(93, packed, outSize, {100, 37, 4096}, &far);
    EXPECT_EQ(streamed.rc, whole.rc);
    EXPECT_EQ(streamed.out == whole.out, true);
    EXPECT_EQ(streamed.consumed, whole.consumed);
  }
}

TEST(RcmStream, DamagedStreamsGiveTheSameVerdictAndGoodBytes) {
  const std::vector<Sample> all = samples();
  std::mt19937 rng(11);
  for (const Sample* sample : {&all[0], &all[2]}) {
    const std::vector<uint8_t> packed = encode(*sample);
    const uint32_t outSize = static_cast<uint32_t>(sample->plain.size());
    for (int trial = 0; trial < 24; ++trial) {
      std::vector<uint8_t> bad = packed;
      if (trial % 4 == 3) {
        bad.resize(rng() % bad.size());  // cut short
      } else {
        for (int k = 0; k <= trial % 3; ++k)
          bad[5 + rng() % (bad.size() - 5)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      const Decoded whole = wholeDecode(sample->propByte, bad, outSize);
      for (const Window& w : {WINDOWS[1], WINDOWS[4]}) {
        SCOPED_TRACE(testing::Message()
                     << sample->name << " trial " << trial << " history " << w.history);
        MemoryFarHistory far;
        const Decoded streamed = streamDecode(sample->propByte, bad, outSize, w, &far);
        EXPECT_EQ(streamed.rc, whole.rc);
        EXPECT_EQ(streamed.out == whole.out, true);
        EXPECT_EQ(far.badReads(), 0u);
      }
    }
  }
}

// A stream stated symbol by symbol, whose only distance beyond 4096 is its copy of
// nearly its first 20000 bytes, after 120000 bytes that distances of 1 to 4096 make.
struct FarCopyStream {
  std::vector<uint8_t> plain;
  std::vector<uint8_t> packed;
  uint64_t farCopyAt;  // where the copy starts in `plain`
};

FarCopyStream farCopyStream() {
  tools::RcmSymbolWriter writer(93);
  std::mt19937 rng(5);
  while (writer.output().size() < 120000) {
    if (writer.output().size() < 5000 || rng() % 3 != 0) {
      writer.literal(static_cast<uint8_t>(rng()));
    } else {
      writer.match(1 + rng() % 4096, 2 + rng() % 30);
    }
  }
  const uint32_t back = static_cast<uint32_t>(writer.output().size());
  writer.match(back, 273);
  for (uint32_t copied = 273; copied + 273 <= 20000; copied += 273) writer.repeat(0, 273);
  EXPECT_TRUE(writer.valid());
  FarCopyStream stream{writer.output(), {}, back};
  stream.packed = writer.finish();
  return stream;
}

TEST(RcmStream, FarDistancesNeedAFarHistory) {
  const FarCopyStream far = farCopyStream();
  const uint64_t firstFar = far.farCopyAt;
  const Sample sample{"far copy", far.plain, 93, false};
  const std::vector<uint8_t>& packed = far.packed;
  const uint64_t outSize = sample.plain.size();
  const Window small{4096, 4096, 4096};

  // Without one, the distance beyond the window is refused as unsupported,
  // the bytes before it still good.
  RcmStream s{};
  const Decoded refused = streamDecode(93, packed, outSize, small, nullptr, &s);
  EXPECT_EQ(refused.rc, RES_UNSUPPORTED);
  EXPECT_EQ(s.farError, RES_UNSUPPORTED);
  EXPECT_GE(refused.out.size(), firstFar - 4096);
  EXPECT_LE(refused.out.size(), firstFar);
  EXPECT_TRUE(std::equal(refused.out.begin(), refused.out.end(), sample.plain.begin()));

  // A failing far read's code comes back unchanged.
  MemoryFarHistory failing;
  failing.failReads();
  EXPECT_EQ(streamDecode(93, packed, outSize, small, &failing, &s).rc, ResultCode{42});
  EXPECT_EQ(s.farError, ResultCode{42});

  // A window as large as the farthest distance reads nothing back, and needs
  // no far history at all.
  MemoryFarHistory unused;
  EXPECT_EQ(streamDecode(93, packed, outSize, {1u << 17, 4096, 4096}, &unused).out, sample.plain);
  EXPECT_EQ(unused.reads(), 0u);
  EXPECT_EQ(streamDecode(93, packed, outSize, {1u << 17, 4096, 4096}, nullptr).rc, RES_OK);
}

TEST(RcmStream, InputFailuresPassUnchanged) {
  const Sample sample = samples()[0];
  const std::vector<uint8_t> packed = encode(sample);
  for (uint64_t failing : {1u, 2u, 7u}) {
    SCOPED_TRACE(failing);
    RcmStream s{};
    s.props = propsOf(93);
    std::vector<uint32_t> probs(rcmProbCount(s.props));
    s.probs = probs.data();
    s.outSize = sample.plain.size();
    PieceInput input(packed, 100);
    input.failFrom(failing, RES_NO_MEMORY);
    std::vector<uint8_t> window(1u << 17);
    ResultCode rc = rcmStreamStart(s, input);
    while (rc == RES_OK && !s.finished)
      rc = rcmStreamDecode(s, window.data(), static_cast<uint32_t>(window.size()));
    EXPECT_EQ(rc, RES_NO_MEMORY);
    EXPECT_EQ(s.farError, RES_OK);
  }
}

}  // namespace
}  // namespace ykdec
