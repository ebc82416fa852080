// rcm_encoder.cpp: rcmEncode, the property bytes and the symbol-level writer.
#include "encoder/rcm_encoder.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoder/fast_parser.h"
#include "encoder/long_range_finder.h"
#include "encoder/lz_parser.h"
#include "encoder/match_finder.h"
#include "encoder/optimal_parser.h"

namespace ykdec::tools {

namespace {

MatchFinderConfig finderConfig(const RcmEncodeOptions& options, uint64_t sizeHint) {
  MatchFinderConfig config;
  config.windowLog = options.windowLog;
  config.depth = options.chainDepth;
  config.niceLength = options.niceLength;
  config.binaryTree = options.binaryTree;
  config.twoByteHead = options.twoByteHead;
  config.sizeHint = sizeHint;
  return config;
}

OptimalParseConfig optimalConfig(const RcmEncodeOptions& options) {
  return OptimalParseConfig{options.optimalSpan, options.niceLength, options.coverLength};
}

// The fast parse's table shrinks with a small input, whose few positions
// would not fill it.
FastParseConfig fastConfig(const RcmEncodeOptions& options, uint64_t sizeHint) {
  FastParseConfig config;
  config.windowSize = matchFinderWindowSize(finderConfig(options, sizeHint));
  config.hashLog = std::clamp(options.fastHashLog, 10u, 24u);
  if (sizeHint != 0) {
    const uint32_t fit = static_cast<uint32_t>(std::bit_width(sizeHint));
    config.hashLog = std::clamp(fit, 10u, config.hashLog);
  }
  config.ways = options.chainDepth;
  config.niceLength = options.niceLength;
  config.lazy = options.lookahead != 0;
  return config;
}

// Without model prices there is nothing for the dynamic programme to weigh.
bool priceDriven(const RcmEncodeOptions& options) {
  return options.optimal && options.optimalSpan != 0;
}

uint32_t parseLookahead(const RcmEncodeOptions& options) {
  if (options.fastHashLog != 0) return fastParseLookahead();
  return priceDriven(options) ? optimalParseLookahead(optimalConfig(options))
                              : lazyParseLookahead();
}

// A segment parse's finder, for the same thread's parse of the segment after it.
struct FinderCarry final : RcmParseCarry {
  std::unique_ptr<MatchFinder> finder;
  uint32_t end = 0;  // where the window it last served ended
};

// The finder for `window`: the one `carry` holds when it served the window just before
// and can go on, else a new one that learns the history first.
std::unique_ptr<MatchFinder> finderFor(InputWindow& window, const RcmEncodeOptions& options,
                                       uint64_t sizeHint, const LongRangeIndex* longRange,
                                       FinderCarry* carry) {
  if (carry != nullptr && carry->finder && carry->end == window.start() &&
      carry->finder->carryOver(window)) {
    return std::move(carry->finder);
  }
  if (carry != nullptr) carry->finder.reset();  // before the new one's tables
  const MatchFinderConfig config = finderConfig(options, sizeHint);
  std::unique_ptr<MatchFinder> finder = makeMatchFinder(window, config);
  if (longRange != nullptr) {
    const uint32_t nearReach = options.longRangeBeyondWindow ? matchFinderWindowSize(config) : 0;
    finder = makeLongRangeFinder(std::move(finder), *longRange, window, nearReach);
  }
  for (uint32_t p = window.learnFrom(); p < window.start(); ++p) finder->skip(p);
  return finder;
}

// Parses the whole window through `coder` with the parser the options
// choose; returns the bytes coded. With `carry`, the finder may come from the
// same thread's last segment and is left there for its next.
uint32_t parseWindow(RcmSymbolCoder& coder, InputWindow& window, const RcmEncodeOptions& options,
                     uint64_t sizeHint, const LongRangeIndex* longRange = nullptr,
                     std::unique_ptr<RcmParseCarry>* carry = nullptr) {
  if (options.fastHashLog != 0) {
    const uint32_t done = fastParse(coder, window, fastConfig(options, sizeHint), options.progress);
    if (options.progress) options.progress(done);
    return done;
  }
  FinderCarry* kept = nullptr;
  if (carry != nullptr) {
    if (!*carry) *carry = std::make_unique<FinderCarry>();
    kept = static_cast<FinderCarry*>(carry->get());
  }
  std::unique_ptr<MatchFinder> finder = finderFor(window, options, sizeHint, longRange, kept);
  const uint32_t done = priceDriven(options)
                            ? optimalParse(coder, window, *finder, optimalConfig(options),
                                           options.progress)
                            : lazyParse(coder, window, *finder, options);
  if (options.progress) options.progress(done);
  if (kept != nullptr) {
    kept->finder = std::move(finder);
    kept->end = window.end();
  }
  return done;
}

bool segmented(const RcmEncodeOptions& options, uint64_t size) {
  return options.segmentSize != 0 && size > options.segmentSize;
}

RcmSegmentPlan segmentPlan(const RcmEncodeOptions& options, uint64_t sizeHint) {
  return RcmSegmentPlan{options.segmentSize, matchFinderWindowSize(finderConfig(options, sizeHint)),
                        options.propByte, options.helpers, &options.progress};
}

// Each segment is parsed as a whole input of its own would be, without progress calls.
RcmSegmentParse segmentParse(const RcmEncodeOptions& options, uint64_t sizeHint,
                             const LongRangeIndex* longRange = nullptr) {
  RcmEncodeOptions quiet = options;
  quiet.progress = nullptr;
  return [quiet, sizeHint, longRange](RcmSymbolCoder& coder, InputWindow& window,
                                      std::unique_ptr<RcmParseCarry>* carry) {
    parseWindow(coder, window, quiet, sizeHint, longRange, carry);
  };
}

// Long-range matches need the whole input in memory, and pay only beyond the window.
bool longRange(const RcmEncodeOptions& options) {
  return options.longRangeLog != 0 && options.fastHashLog == 0;
}

// Whether an input of `size` bytes gets long-range matches: beyond the window, and not so
// large that a stream must hold too much of it.
bool longRangeFits(const RcmEncodeOptions& options, uint64_t size, uint64_t sizeHint) {
  return longRange(options) && size <= RCM_LONG_RANGE_MAX_INPUT &&
         size > matchFinderWindowSize(finderConfig(options, sizeHint));
}

std::unique_ptr<LongRangeIndex> longRangeIndex(const uint8_t* data, uint32_t size,
                                               const RcmEncodeOptions& options, uint64_t sizeHint) {
  if (!longRangeFits(options, size, sizeHint)) return nullptr;
  return std::make_unique<LongRangeIndex>(data, size, options.longRangeLog);
}

std::vector<uint8_t> encodeInMemory(const uint8_t* data, uint32_t size,
                                    const RcmEncodeOptions& options, uint64_t sizeHint,
                                    uint32_t* maxDistance) {
  RcmSymbolCoder coder(options.propByte);
  const std::unique_ptr<LongRangeIndex> index = longRangeIndex(data, size, options, sizeHint);
  uint32_t end = 0;
  if (segmented(options, size)) {
    end = rcmCodeSegments(coder, data, size, segmentPlan(options, sizeHint),
                          segmentParse(options, sizeHint, index.get()));
  } else {
    InputWindow window(data, size);
    end = parseWindow(coder, window, options, sizeHint, index.get());
  }
  if (options.endMarker) coder.endMarker(end);
  if (maxDistance != nullptr) *maxDistance = coder.maxDistance();
  return coder.finish();
}

}  // namespace

std::vector<uint8_t> rcmEncode(const uint8_t* data, size_t size, const RcmEncodeOptions& options,
                               uint32_t* maxDistance) {
  // Positions are 32-bit, as in the decoder; a larger input has no stream.
  if (size > UINT32_MAX) {
    std::fprintf(stderr, "rcmEncode: %zu bytes exceed the 4 GiB limit of a stream\n", size);
    std::abort();
  }
  return encodeInMemory(data, static_cast<uint32_t>(size), options, size, maxDistance);
}

bool rcmEncodeStreamHoldsWhole(const RcmEncodeOptions& options, uint64_t sizeHint) {
  return sizeHint != 0 && longRangeFits(options, sizeHint, sizeHint);
}

bool rcmEncodeStream(const RcmSource& source, const RcmSink& sink, const RcmEncodeOptions& options,
                     uint64_t sizeHint, uint32_t* maxDistance) {
  RcmSymbolCoder coder(options.propByte);
  // Whether the input is segmented shows once a segment's bytes and one more are read;
  // long-range matches need all of them.
  std::vector<uint8_t> first;
  bool sourceDone = false;
  const bool wantWhole = rcmEncodeStreamHoldsWhole(options, sizeHint);
  if (options.segmentSize != 0 || wantWhole) {
    const size_t want = wantWhole ? size_t{RCM_LONG_RANGE_MAX_INPUT} + 1 : size_t{options.segmentSize} + 1;
    size_t filled = 0;
    while (!sourceDone && filled < want) {
      // The buffer doubles as it fills, up to what is wanted.
      if (filled == first.size()) first.resize(std::min(want, std::max<size_t>(2 * filled, 1u << 16)));
      const size_t got = source(first.data() + filled, first.size() - filled);
      filled += got;
      sourceDone = got == 0;
    }
    first.resize(filled);
  }
  if (wantWhole && first.size() <= RCM_LONG_RANGE_MAX_INPUT) {
    const std::vector<uint8_t> stream =
        encodeInMemory(first.data(), static_cast<uint32_t>(first.size()), options, sizeHint,
                       maxDistance);
    if (options.progress) options.progress(first.size());
    if (!stream.empty()) sink(stream.data(), stream.size());
    return true;
  }
  if (first.size() > options.segmentSize && options.segmentSize != 0) {
    const uint64_t end = rcmCodeSegmentStream(coder, std::move(first), source,
                                              segmentPlan(options, sizeHint),
                                              segmentParse(options, sizeHint),
                                              [&] { coder.drain(sink); });
    // The coder needs the end's position only for its low bits.
    if (options.endMarker) coder.endMarker(static_cast<uint32_t>(end));
    if (maxDistance != nullptr) *maxDistance = coder.maxDistance();
    coder.drain(sink);
    const std::vector<uint8_t> rest = coder.finish();
    if (!rest.empty()) sink(rest.data(), rest.size());
    return true;
  }
  // Otherwise the bytes read so far come first, then the rest of the source.
  size_t served = 0;
  const RcmSource remaining = [&](uint8_t* buffer, size_t capacity) -> size_t {
    if (served < first.size()) {
      const size_t n = std::min(capacity, first.size() - served);
      std::memcpy(buffer, first.data() + served, n);
      served += n;
      return n;
    }
    return sourceDone ? 0 : source(buffer, capacity);
  };
  const uint32_t span = options.segmentSpan;
  InputWindow window(remaining, matchFinderWindowSize(finderConfig(options, sizeHint)),
                     parseLookahead(options), span != 0 ? span : FIRST_SEGMENT_END);
  // The finished part of the stream leaves at each progress step; progress
  // counts from the input's start, whatever the segment.
  RcmEncodeOptions draining = options;
  draining.progress = [&](uint64_t done) {
    coder.drain(sink);
    if (options.progress) options.progress(window.origin() + done);
  };
  // One segment at a time, each with fresh finder tables, one coder for all.
  uint32_t end = parseWindow(coder, window, draining, sizeHint);
  while (window.atLimit()) {
    window.nextSegment(span != 0 ? span : SEGMENT_SPAN);
    end = parseWindow(coder, window, draining, sizeHint);
  }
  // The coder needs the end's position only for its low bits, which the
  // segments keep.
  if (options.endMarker) coder.endMarker(end);
  if (maxDistance != nullptr) *maxDistance = coder.maxDistance();
  coder.drain(sink);
  const std::vector<uint8_t> rest = coder.finish();
  if (!rest.empty()) sink(rest.data(), rest.size());
  return true;
}

uint64_t rcmEncodeMemory(const RcmEncodeOptions& options, uint64_t sizeHint) {
  const MatchFinderConfig finder = finderConfig(options, sizeHint);
  const uint64_t lookahead = parseLookahead(options);
  const uint64_t window = InputWindow::bufferSize(matchFinderWindowSize(finder), static_cast<uint32_t>(lookahead));
  const uint64_t parser = priceDriven(options) ? optimalParseMemory(optimalConfig(options)) : 0;
  const RcmEncodeProps props = rcmSplitPropByte(options.propByte);
  const uint64_t models = 4 * (1846 + (uint64_t{768} << (props.litCtxBits + props.litPosBits)));
  // A segmented stream holds segments with their history (about two per thread), a finder
  // per thread and the logged symbols (8 bytes each, a few bytes of input each).
  const uint64_t segments = segmented(options, sizeHint == 0 ? UINT64_MAX : sizeHint)
                                ? 2 * (uint64_t{options.segmentSize} + matchFinderWindowSize(finder)) +
                                      uint64_t{options.segmentSize} * 2
                                : 0;
  if (options.fastHashLog != 0) {
    return window + fastParseMemory(fastConfig(options, sizeHint)) + models + segments;
  }
  // Long-range matches hold the input (the stream's copy of it) and the index.
  const uint64_t wholeInput = longRangeFits(options, sizeHint, sizeHint)
                                  ? sizeHint + LongRangeIndex::memory(sizeHint, options.longRangeLog)
                                  : 0;
  return window + matchFinderMemory(finder) + parser + models + segments + wholeInput;
}

RcmEncodeOptions rcmOptionsForLevel(int level, uint8_t propByte, bool endMarker) {
  struct Knobs {
    uint32_t windowLog;
    uint32_t depth;
    uint32_t niceLength;
    bool binaryTree;
    uint32_t optimalSpan;  // 0: lazy parse
    bool priced;           // lazy parse: model prices
    uint32_t lookahead;    // lazy and fast parse
    uint32_t cover;        // price-driven parse: cover length
    uint32_t fastHashLog = 0;  // non-zero: the fast parse
    bool twoByteHead = true;
  };
  // Chosen on the benchmark corpus (bench/run --levels): levels 1 to 3 take
  // the fast parse (greedy at 1, lazy at 2, lazy with twice the positions
  // per bucket and a wider window at 3), whose wide windows find the long
  // copies that keep the symbols few and decoding fast; the price-driven
  // parse from level 4 on and the binary trees from level 5 on each gain
  // more than any hash-chain setting.
  static constexpr Knobs LEVELS[9] = {
      {21, 4, 32, false, 0, false, 0, 0, 16}, {21, 4, 32, false, 0, false, 1, 0, 16},
      {22, 8, 64, false, 0, false, 1, 0, 16},  {21, 16, 48, false, 512, true, 0, 12, 0, false},
      {21, 12, 32, true, 512, true, 0, 0},    {22, 24, 48, true, 1024, true, 0, 0},
      {24, 32, 64, true, 2048, true, 0, 0},   {25, 48, 128, true, 4096, true, 0, 0},
      {26, 96, 273, true, 4096, true, 0, 0}};
  const Knobs& knobs = LEVELS[std::clamp(level, 1, 9) - 1];
  RcmEncodeOptions options;
  options.propByte = propByte;
  options.endMarker = endMarker;
  options.chainDepth = knobs.depth;
  options.niceLength = knobs.niceLength;
  options.windowLog = knobs.windowLog;
  options.binaryTree = knobs.binaryTree;
  options.optimalSpan = knobs.optimalSpan;
  options.optimal = knobs.priced;
  options.lookahead = knobs.lookahead;
  options.coverLength = knobs.cover;
  options.fastHashLog = knobs.fastHashLog;
  options.twoByteHead = knobs.twoByteHead;
  // Segments of at least the window, so that learning a segment's history costs
  // at most as much as its own positions. Hash chains go on from one segment into the
  // next on the same thread without learning it again, so level 4 takes segments of
  // half the size: on a mixed tree, whose last blocks end on their last segments, the
  // packing ends about 6% sooner.
  options.segmentSize = knobs.fastHashLog == 0 && !knobs.binaryTree
                            ? 4u << 20
                            : std::max(8u << 20, 1u << knobs.windowLog);
  // Long-range matches pay wherever the window is shorter than the input (a fifth smaller
  // with a tree copied twice, 1 to 4% on binaries), for an index of 6 to 12% of the input.
  options.longRangeLog = knobs.fastHashLog == 0 ? RCM_LONG_RANGE_ANCHOR_LOG : 0;
  // The deep searches of levels 8 and 9 find the repeats inside their 32 and 64 MiB
  // windows better than the anchors' first copies do (these cost them 0.03% on the
  // benchmark corpus); the shallower levels gain from them inside the window too.
  options.longRangeBeyondWindow = level >= 8;
  return options;
}

std::array<uint8_t, 5> rcmPropertyBytes(uint8_t propByte, uint32_t dictionaryHint) {
  uint32_t dictionary = 1u << 16;
  while (dictionary < dictionaryHint && dictionary < (1u << 31)) dictionary <<= 1;
  if (dictionary < dictionaryHint) dictionary = 0xFFFFFFFFu;
  return {propByte, static_cast<uint8_t>(dictionary), static_cast<uint8_t>(dictionary >> 8),
          static_cast<uint8_t>(dictionary >> 16), static_cast<uint8_t>(dictionary >> 24)};
}

RcmSymbolWriter::RcmSymbolWriter(uint8_t propByte, bool raw) : coder_(propByte), raw_(raw) {}

void RcmSymbolWriter::reject(const char* what) {
  valid_ = false;
  if (raw_) return;
  std::fprintf(stderr, "RcmSymbolWriter: %s at output position %u (use raw mode to state it)\n",
               what, pos());
  std::abort();
}

// A length outside 2..273 has no code at all, so even raw mode cannot state it.
void RcmSymbolWriter::checkLength(uint32_t length) const {
  if (length >= RCM_ENC_MIN_MATCH && length <= RCM_ENC_MAX_MATCH) return;
  std::fprintf(stderr, "RcmSymbolWriter: length %u outside 2..273\n", length);
  std::abort();
}

void RcmSymbolWriter::copy(uint32_t backDistance, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t at = pos();
    output_.push_back(backDistance != 0 && backDistance <= at ? output_[at - backDistance] : 0);
  }
}

void RcmSymbolWriter::literal(uint8_t byte) {
  const uint32_t at = pos();
  const uint32_t back = coder_.recent()[0];
  coder_.literal(at, at == 0 ? 0 : output_[at - 1], back <= at ? output_[at - back] : 0, byte);
  output_.push_back(byte);
}

void RcmSymbolWriter::match(uint32_t backDistance, uint32_t length) {
  checkLength(length);
  if (backDistance == 0 || backDistance > pos()) reject("match distance beyond the output");
  coder_.match(pos(), backDistance, length);
  copy(backDistance, length);
}

void RcmSymbolWriter::distanceValue(uint32_t value, uint32_t length) {
  if (value == RCM_ENC_END_MARKER) {
    checkLength(length);
    coder_.match(pos(), 0, length);
    return;
  }
  match(value + 1, length);
}

void RcmSymbolWriter::repeat(uint32_t index, uint32_t length) {
  if (index > 3) {
    reject("repeat index above 3");
    index &= 3;
  }
  checkLength(length);
  coder_.repeat(pos(), index, length);
  const uint32_t backDistance = coder_.recent()[0];
  if (backDistance > pos()) reject("repeat distance beyond the output");
  copy(backDistance, length);
}

void RcmSymbolWriter::shortRepeat() {
  if (pos() == 0) reject("single-byte repeat at output position 0");
  coder_.shortRepeat(pos());
  copy(coder_.recent()[0], 1);
}

void RcmSymbolWriter::endMarker() { coder_.endMarker(pos()); }

}  // namespace ykdec::tools
