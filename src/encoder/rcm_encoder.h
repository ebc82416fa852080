// rcm_encoder.h: RCM streams from data (rcmEncode, rcmEncodeStream) or from
// stated symbols.
//
// rcmEncode packs an input that is in memory whole (below 4 GiB);
// rcmEncodeStream packs one of any size read from a source and hands the
// stream to a sink as it grows, so its memory is the window, the
// look-ahead, the match finder and the models whatever the input's size
// (rcmEncodeMemory). Both
// return the packed stream only; the coder record's 5 property bytes come
// from rcmPropertyBytes. For the same input and options (and size hint)
// both give the same bytes, whatever the thread or the source's pieces.
// RcmSymbolWriter is the symbol-level way in, for tests that need a
// particular stream: it keeps the output a decoder would produce, so
// literals after a match are coded in the decoder's guided mode without the
// caller knowing about it. In strict mode (the default) a symbol the decoder
// would reject aborts the process, which catches faulty tests; raw mode
// states such symbols on purpose for hostile-input tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "encoder/input_window.h"
#include "encoder/rcm_symbol_coder.h"
#include "encoder/segmented_encoder.h"

namespace ykdec::tools {

/// The level rcmOptionsForLevel gives when asked for none in particular,
/// and whose knobs RcmEncodeOptions holds by default.
inline constexpr int RCM_DEFAULT_LEVEL = 4;

/// The levels' long-range anchors: about one per 2^4 positions.
inline constexpr uint32_t RCM_LONG_RANGE_ANCHOR_LOG = 4;
/// The largest input that long-range matches are sought in: a stream holds
/// its input whole for them (with level 9's memory, still below 1 GiB).
inline constexpr uint32_t RCM_LONG_RANGE_MAX_INPUT = 256u << 20;

struct RcmEncodeOptions {
  /// (posBits * 5 + litPosBits) * 9 + litCtxBits, below 225.
  uint8_t propByte = 93;
  /// Append the end marker after the data.
  bool endMarker = false;
  // Parser and finder knobs (the defaults are those of RCM_DEFAULT_LEVEL):
  // rcmOptionsForLevel sets them together.
  /// Match candidates examined per position: recent positions of a hash
  /// chain (at most 16), or steps down a binary tree.
  uint32_t chainDepth = 16;
  /// A match at least this long (up to 273) is taken without further search.
  uint32_t niceLength = 48;
  /// Back distances the match finder reaches, as a power of two (16..30).
  uint32_t windowLog = 21;
  /// Binary-tree match finder (8 bytes per window position) instead of hash
  /// chains (4 bytes per window position).
  bool binaryTree = false;
  /// The finder also keeps the latest position of each 2-byte value. The
  /// trees gain from it; over hash chains the price-driven parse does not
  /// (it chose the same parse of text without it, and a slightly smaller
  /// one of binaries), and it costs a lookup and a store per position.
  bool twoByteHead = false;
  /// Positions the price-driven parse may look ahead (its dynamic
  /// programme's span); 0 uses the lazy parse instead.
  uint32_t optimalSpan = 512;
  /// Weigh each choice by its price under the coder's current models. Off
  /// uses the lazy parse with fixed estimates whatever optimalSpan says:
  /// much faster and larger.
  bool optimal = true;
  /// Lazy parse only: positions (0..2) looked ahead for a cheaper start
  /// before taking a match.
  uint32_t lookahead = 1;
  /// Price-driven parse only: positions inside a repeat or match of at
  /// least this many bytes are not weighed as starts of their own (0: all
  /// are), which saves most of the search in repetitive input.
  uint32_t coverLength = 12;
  /// Non-zero: the fast parse instead (the fastest levels), over a hash
  /// table of 2^fastHashLog (10 to 24) buckets of chainDepth (1 to 16)
  /// positions, lazy when lookahead is non-zero; optimal, optimalSpan and
  /// coverLength are then unused.
  uint32_t fastHashLog = 0;
  /// Non-zero (1 to 20): matches at any distance, through an index of the
  /// whole input with about one anchor per 2^longRangeLog positions (see
  /// long_range_finder.h), for inputs longer than the window and at most
  /// RCM_LONG_RANGE_MAX_INPUT; not with the fast parse. rcmEncodeStream
  /// takes them when its size hint says so, and then holds the input.
  uint32_t longRangeLog = RCM_LONG_RANGE_ANCHOR_LOG;
  /// Long-range matches only from further back than the window, whose nearer repeats
  /// are left to the regular finder.
  bool longRangeBeyondWindow = false;
  /// An input longer than this many bytes is parsed in segments of this size
  /// (see segmented_encoder.h), 0: always whole. Fixed by the level, never by
  /// the threads, so that the bytes do not depend on them.
  uint32_t segmentSize = 4u << 20;
  /// Threads that may parse segments beside the calling one (null: none).
  RcmThreadBudget* helpers = nullptr;
  /// Called now and then from the encoding thread with the number of input
  /// bytes parsed so far (at least every 1 MiB of input, or after each
  /// segment of a segmented parse, and once at the end), so that a caller can show progress inside one large block.
  std::function<void(uint64_t bytesDone)> progress;
  /// rcmEncodeStream: positions restart after this many (0: after
  /// FIRST_SEGMENT_END, then every SEGMENT_SPAN; see input_window.h). Only
  /// tests set it, to cross segments on small inputs.
  uint32_t segmentSpan = 0;
};

/// Parser knobs for an effort level from 1 (fastest) to 9 (tightest);
/// RCM_DEFAULT_LEVEL is the default of RcmEncodeOptions. Other levels are
/// clamped into range. Levels 1 to 3 use the fast parse (fastHashLog),
/// 4 the price-driven parse over hash chains, 5 to 9 the price-driven parse
/// over binary trees; the window grows from 2 MiB (levels 1 to 4) to 64 MiB
/// (level 9). rcmEncodeMemory states what each needs.
RcmEncodeOptions rcmOptionsForLevel(int level, uint8_t propByte = 93, bool endMarker = false);

/// Packs `size` bytes of `data` into an RCM stream. An input of 4 GiB or
/// more, or a property byte of 225 or more, aborts the process.
/// `maxDistance`, when given, receives the largest back distance the stream
/// copies from (0 when it copies nothing).
std::vector<uint8_t> rcmEncode(const uint8_t* data, size_t size, const RcmEncodeOptions& options,
                               uint32_t* maxDistance = nullptr);

/// Receives the packed stream piece by piece, in order.
using RcmSink = std::function<void(const uint8_t* bytes, size_t size)>;

/// Packs the input that `source` delivers (see InputWindow), of any size,
/// and hands the stream to `sink`. `sizeHint` is the input's size if known
/// (0 if not): it lets the finder's tables shrink for a small input, and
/// gives the same stream as rcmEncode of the same bytes (below
/// FIRST_SEGMENT_END). Returns true. `maxDistance` as for rcmEncode.
bool rcmEncodeStream(const RcmSource& source, const RcmSink& sink, const RcmEncodeOptions& options,
                     uint64_t sizeHint = 0, uint32_t* maxDistance = nullptr);

/// Whether rcmEncodeStream, told to expect `sizeHint` bytes, reads all of them before it
/// parses (for long-range matches), and so holds the input whole.
bool rcmEncodeStreamHoldsWhole(const RcmEncodeOptions& options, uint64_t sizeHint);

/// Peak bytes that rcmEncodeStream allocates for these options and size
/// hint (window buffer, finder, parser tables and models); rcmEncode needs
/// the same less the window buffer, plus its output.
uint64_t rcmEncodeMemory(const RcmEncodeOptions& options, uint64_t sizeHint = 0);

std::array<uint8_t, 5> rcmPropertyBytes(uint8_t propByte, uint32_t dictionaryHint);

class RcmSymbolWriter {
 public:
  /// `propByte` below 225. `raw` allows symbols that the decoder rejects.
  explicit RcmSymbolWriter(uint8_t propByte = 93, bool raw = false);

  void literal(uint8_t byte);
  /// `backDistance` 1 = previous byte; `length` 2..273.
  void match(uint32_t backDistance, uint32_t length);
  /// Repeat of recent(index), index 0..3; `length` 2..273.
  void repeat(uint32_t index, uint32_t length);
  void shortRepeat();
  void endMarker();
  /// Raw: a new-distance match coded from its distance value D (back
  /// distance D + 1); 0xFFFFFFFF is the end marker.
  void distanceValue(uint32_t value, uint32_t length);

  /// Flushes and returns the packed stream.
  std::vector<uint8_t> finish() { return coder_.finish(); }

  /// The bytes a decoder produces from the symbols so far; bytes copied from
  /// outside the output (raw mode only) read as 0.
  const std::vector<uint8_t>& output() const { return output_; }
  uint32_t state() const { return coder_.state(); }
  uint32_t recent(uint32_t index) const { return coder_.recent()[index & 3]; }
  /// False once a symbol was stated that the decoder rejects.
  bool valid() const { return valid_; }

 private:
  void reject(const char* what);
  void checkLength(uint32_t length) const;
  void copy(uint32_t backDistance, uint32_t length);
  uint32_t pos() const { return static_cast<uint32_t>(output_.size()); }

  RcmSymbolCoder coder_;
  std::vector<uint8_t> output_;
  bool raw_;
  bool valid_ = true;
};

}  // namespace ykdec::tools
