// segmented_encoder.h: one RCM stream parsed by several threads at once.
//
// An input longer than one segment (rcmSegmentSize: fixed by the options,
// never by the thread count) is cut into segments at multiples of that size.
// Each segment is parsed on its own: a symbol coder with fresh models prices
// its options and logs the symbols it chose, and its match finder first
// learns the window's bytes before the segment, so that matches reach back
// into earlier segments as far as the window allows. One thread then codes
// the logged symbols in order through the stream's own coder. Where that
// coder's recent distances differ from the ones the segment's parser had
// (at a segment's start), a repeat becomes a repeat of another index or a
// new-distance match of the same distance, and a single-byte repeat a
// literal, so the decoded bytes stay the same. The stream is an ordinary
// RCM stream, and its bytes depend only on the input and the options.
//
// Segments are parsed by the coding thread itself (the next one to code, or
// a later one while a helper still parses that) and by helper threads that
// an RcmThreadBudget lends while they are idle elsewhere; segments wait to
// be coded only a few ahead, which bounds their logs' memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "encoder/input_window.h"
#include "encoder/rcm_symbol_coder.h"

namespace ykdec::tools {

struct RcmEncodeOptions;

/// Threads an encoder may borrow for the segments of its stream.
class RcmThreadBudget {
 public:
  virtual ~RcmThreadBudget() = default;
  /// True when one more thread may run now; it is given back by release().
  virtual bool tryAcquire() = 0;
  virtual void release() = 0;
};

/// A budget of at most `count` threads at once.
class RcmFixedThreadBudget final : public RcmThreadBudget {
 public:
  explicit RcmFixedThreadBudget(uint32_t count) : free_(static_cast<int32_t>(count)) {}
  bool tryAcquire() override {
    int32_t free = free_.load();
    while (free > 0 && !free_.compare_exchange_weak(free, free - 1)) {
    }
    return free > 0;
  }
  void release() override { free_.fetch_add(1); }

 private:
  std::atomic<int32_t> free_;
};

/// What one thread's parse of a segment leaves for the next segment it parses
/// (its match finder, typically), to go on with when that segment starts where
/// this one ended instead of learning its history again.
class RcmParseCarry {
 public:
  virtual ~RcmParseCarry() = default;
};

/// Parses the positions window.start() to window.end() of `window` through
/// `coder` (the finder first learning window.learnFrom() to window.start()).
/// `carry` is null where segments do not share one buffer; otherwise it is the
/// parsing thread's own, holding what its last parse of this input left. The
/// bytes must not depend on it.
using RcmSegmentParse = std::function<void(RcmSymbolCoder& coder, InputWindow& window,
                                           std::unique_ptr<RcmParseCarry>* carry)>;

/// Reads the input piece by piece: fills up to `capacity` bytes, 0 at the end.
using RcmSegmentSource = std::function<size_t(uint8_t* buffer, size_t capacity)>;

struct RcmSegmentPlan {
  uint32_t segmentSize;  // bytes per segment (the last may be shorter)
  uint32_t history;      // bytes before a segment that its parse may read
  uint8_t propByte;
  RcmThreadBudget* helpers;  // may be null: the calling thread parses all
  const std::function<void(uint64_t)>* progress;  // may be null or empty
};

/// Codes the whole of `size` bytes at `data` through `coder` segment by
/// segment; returns the bytes coded.
uint32_t rcmCodeSegments(RcmSymbolCoder& coder, const uint8_t* data, uint32_t size,
                         const RcmSegmentPlan& plan, const RcmSegmentParse& parse);

/// The same for an input of any size read from `source`, whose first bytes
/// are already in `first`; `drain` is called after each coded segment.
/// Returns the bytes coded. Each segment's positions count from a multiple
/// of 16 just before its history, so they stay 32-bit and keep the low bits
/// that the coder's contexts use.
uint64_t rcmCodeSegmentStream(RcmSymbolCoder& coder, std::vector<uint8_t> first,
                              const RcmSegmentSource& source, const RcmSegmentPlan& plan,
                              const RcmSegmentParse& parse, const std::function<void()>& drain);

}  // namespace ykdec::tools
