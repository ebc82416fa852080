// input_window.h: the bytes a parser and its match finder can see.
//
// Positions are absolute offsets into the whole input (below 4 GiB). An
// InputWindow either borrows an input that is already in memory whole, or
// streams one from a source through a buffer of its own that holds
// `keepBehind` bytes before the parse position and `ahead` bytes after it,
// so that memory does not grow with the input. prepare() is called at each
// parse position; in the streaming case it moves the kept bytes to the
// front of the buffer and reads more when the bytes ahead run short. Both
// kinds show a parser the same bytes at every position it may look at, so
// the output does not depend on which kind was used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace ykdec::tools {

/// Parsers report their progress each time they pass this many more input bytes.
inline constexpr uint32_t PARSE_PROGRESS_STEP = 1u << 20;

/// Four input bytes as one word in the machine's order, for hashing and comparing.
inline uint32_t load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

/// Fills up to `capacity` bytes at `buffer`; returns how many, 0 at the end.
using RcmSource = std::function<size_t(uint8_t* buffer, size_t capacity)>;

class InputWindow {
 public:
  /// The whole input, `size` bytes at `data`, borrowed for the window's life.
  InputWindow(const uint8_t* data, uint32_t size);
  /// A part of an input in memory, borrowed: the bytes of positions `base`
  /// to `end` at `data`, of which a parser codes those from `start` on,
  /// having first learnt those from `learnFrom` (at least base) to start.
  InputWindow(const uint8_t* data, uint32_t base, uint32_t learnFrom, uint32_t start,
              uint32_t end);
  /// An input read from `source` as needed.
  InputWindow(RcmSource source, uint32_t keepBehind, uint32_t ahead);

  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  /// Makes the bytes from `pos` to `pos + ahead` readable, or up to the end
  /// of the input if it comes first, keeping `keepBehind` bytes before pos.
  /// `pos` never moves backwards.
  void prepare(uint32_t pos) {
    if (source_ && end_ - pos < ahead_ && !sourceDone_) refill(pos);
  }

  const uint8_t* at(uint32_t pos) const { return begin_ + (pos - base_); }
  uint8_t byteAt(uint32_t pos) const { return begin_[pos - base_]; }
  /// The first position that a parse learns before it starts.
  uint32_t learnFrom() const { return learnFrom_; }
  /// The first position to code.
  uint32_t start() const { return start_; }
  /// Position just past the last readable byte.
  uint32_t end() const { return end_; }
  /// Readable bytes from `pos` on.
  uint32_t available(uint32_t pos) const { return end_ - pos; }
  /// True once every byte of the input has been read into the window.
  bool complete() const { return !source_ || sourceDone_; }
  /// True when the input held 4 GiB or more; reading stopped below that.
  bool tooLarge() const { return tooLarge_; }
  /// Bytes of buffer a streaming window of these sizes owns.
  static uint64_t bufferSize(uint32_t keepBehind, uint32_t ahead);

 private:
  void refill(uint32_t pos);

  const uint8_t* begin_;
  uint32_t base_ = 0;  // position of begin_[0]
  uint32_t learnFrom_ = 0;
  uint32_t start_ = 0;
  uint32_t end_;
  RcmSource source_;
  uint32_t keepBehind_ = 0;
  uint32_t ahead_ = 0;
  bool sourceDone_ = false;
  bool tooLarge_ = false;
  std::vector<uint8_t> buffer_;
};

}  // namespace ykdec::tools
