// input_window.cpp: borrowed and streamed input windows.
#include "encoder/input_window.h"

#include <algorithm>
#include <cstring>

namespace ykdec::tools {

namespace {

// Extra room beyond what must be kept, so that the kept bytes move only
// once per this many bytes of input (at least a quarter of the kept bytes,
// so that moving them costs at most 4 bytes per input byte).
constexpr uint32_t MIN_SLIDE_STEP = 1u << 16;
// The kept bytes start at a multiple of 16, at least the 2^4 positions that
// the coder's position contexts tell apart.
constexpr uint32_t ORIGIN_ALIGN_MASK = 15;

uint64_t slideStep(uint32_t keepBehind, uint32_t ahead) {
  return std::max({uint64_t{MIN_SLIDE_STEP}, uint64_t{ahead}, uint64_t{keepBehind} / 4});
}

}  // namespace

uint64_t InputWindow::bufferSize(uint32_t keepBehind, uint32_t ahead) {
  return uint64_t{keepBehind} + ahead + slideStep(keepBehind, ahead);
}

InputWindow::InputWindow(const uint8_t* data, uint32_t size) : begin_(data), end_(size) {}

InputWindow::InputWindow(const uint8_t* data, uint32_t base, uint32_t learnFrom, uint32_t start,
                         uint32_t end)
    : begin_(data), base_(base), learnFrom_(learnFrom), start_(start), end_(end) {}

InputWindow::InputWindow(RcmSource source, uint32_t keepBehind, uint32_t ahead,
                         uint32_t firstEnd)
    : begin_(nullptr), end_(0), source_(std::move(source)), keepBehind_(keepBehind),
      ahead_(ahead), limit_(std::max(firstEnd, 1u)) {
  buffer_.resize(static_cast<size_t>(std::min<uint64_t>(bufferSize(keepBehind, ahead), UINT32_MAX)));
  begin_ = buffer_.data();
}

void InputWindow::refill(uint32_t pos) {
  // Drop what lies more than keepBehind before pos (from a multiple of 16 on,
  // which nextSegment needs), then fill the buffer.
  const uint32_t keepFrom = (pos - std::min(pos, keepBehind_)) & ~ORIGIN_ALIGN_MASK;
  if (keepFrom > base_) {
    const uint32_t drop = keepFrom - base_;
    std::memmove(buffer_.data(), buffer_.data() + drop, end_ - keepFrom);
    base_ = keepFrom;
  }
  while (!sourceDone_) {
    const size_t used = end_ - base_;
    const uint64_t room = std::min<uint64_t>(buffer_.size() - used, uint64_t{limit_} - end_);
    if (room == 0) {
      atLimit_ = end_ == limit_;
      break;
    }
    const size_t got = source_(buffer_.data() + used, static_cast<size_t>(room));
    if (got == 0) {
      sourceDone_ = true;
      break;
    }
    end_ += static_cast<uint32_t>(std::min<size_t>(got, room));
  }
}

void InputWindow::nextSegment(uint32_t span) {
  // Only the last keepBehind bytes (from a multiple of 16) stay; the
  // segment's end becomes a position just past them.
  const uint32_t keepFrom = (end_ - std::min(end_, keepBehind_)) & ~ORIGIN_ALIGN_MASK;
  std::memmove(buffer_.data(), buffer_.data() + (keepFrom - base_), end_ - keepFrom);
  origin_ += keepFrom;
  end_ -= keepFrom;
  base_ = 0;
  start_ = end_;
  learnFrom_ = start_;  // fresh finder tables
  limit_ = end_ + std::min(span, UINT32_MAX - end_);
  atLimit_ = false;
}

}  // namespace ykdec::tools
