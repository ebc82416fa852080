// rcm_encoder.h: RCM streams from data (rcmEncode) or from stated symbols.
//
// rcmEncode runs the LZ parser (encoder/lz_parser.h) over the whole input
// (below 4 GiB) and returns the packed stream only; the coder record's 5
// property bytes come from rcmPropertyBytes. RcmSymbolWriter is the
// symbol-level way in, for tests that need a particular stream: it keeps the
// output a decoder would produce, so literals after a match are coded in the
// decoder's guided mode without the caller knowing about it. In strict mode
// (the default) a symbol the decoder would reject aborts the process, which
// catches faulty tests; raw mode states such symbols on purpose for
// hostile-input tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "encoder/rcm_symbol_coder.h"

namespace ykdec::tools {

struct RcmEncodeOptions {
  /// (posBits * 5 + litPosBits) * 9 + litCtxBits, below 225.
  uint8_t propByte = 93;
  /// Append the end marker after the data.
  bool endMarker = false;
  // Parser knobs (the defaults are level 4): more candidates and a longer
  // nice length pack tighter and run slower; rcmOptionsForLevel sets them
  // together.
  /// Match candidates examined per position on the hash chain.
  uint32_t chainDepth = 8;
  /// A match at least this long (up to 273) is taken without further search.
  uint32_t niceLength = 32;
  /// Back distances the match finder reaches, as a power of two (16..30);
  /// the finder keeps 4 bytes per position of this window.
  uint32_t windowLog = 18;
  /// Weigh each choice by its price under the coder's current models; off
  /// uses fixed estimates, faster and a little larger.
  bool optimal = true;
  /// Positions (0..2) looked ahead for a cheaper start before taking a match.
  uint32_t lookahead = 1;
  /// Called now and then from the encoding thread with the number of input
  /// bytes parsed so far (at least every 1 MiB of input, and once at the
  /// end), so that a caller can show progress inside one large block.
  std::function<void(uint64_t bytesDone)> progress;
};

/// Parser knobs for an effort level from 1 (fastest) to 9 (tightest); 4 is
/// the default of RcmEncodeOptions. Other levels are clamped into range.
/// Levels 1 to 3 use fixed price estimates; the window grows from 64 KiB
/// (level 1) to 64 MiB (level 9), and the finder's memory with it (4 bytes
/// per window position, at most about 8 bytes per input byte, plus up to
/// 4.5 MiB of hash heads).
RcmEncodeOptions rcmOptionsForLevel(int level, uint8_t propByte = 93, bool endMarker = false);

/// Packs `size` bytes of `data` into an RCM stream. An input of 4 GiB or
/// more, or a property byte of 225 or more, aborts the process.
std::vector<uint8_t> rcmEncode(const uint8_t* data, size_t size, const RcmEncodeOptions& options);

/// The 5 property bytes of an RCM coder record: `propByte`, then a
/// little-endian u32 that the decoder never reads: `dictionaryHint` rounded
/// up to a power of two, and at least 1 << 16.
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
