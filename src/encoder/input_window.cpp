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

InputWindow::InputWindow(RcmSource source, uint32_t keepBehind, uint32_t ahead)
    : begin_(nullptr), end_(0), source_(std::move(source)), keepBehind_(keepBehind),
      ahead_(ahead) {
  buffer_.resize(static_cast<size_t>(std::min<uint64_t>(bufferSize(keepBehind, ahead), UINT32_MAX)));
  begin_ = buffer_.data();
}

void InputWindow::refill(uint32_t pos) {
  // Drop what lies more than keepBehind before pos, then fill the buffer.
  const uint32_t keepFrom = pos - std::min(pos, keepBehind_);
  if (keepFrom > base_) {
    const uint32_t drop = keepFrom - base_;
    std::memmove(buffer_.data(), buffer_.data() + drop, end_ - keepFrom);
    base_ = keepFrom;
  }
  while (!sourceDone_) {
    const size_t used = end_ - base_;
    // Positions are 32-bit: stop one byte short of 4 GiB.
    const uint64_t room = std::min<uint64_t>(buffer_.size() - used, UINT32_MAX - uint64_t{end_});
    if (room == 0) {
      if (end_ == UINT32_MAX) {
        uint8_t probe = 0;
        tooLarge_ = source_(&probe, 1) != 0;
        sourceDone_ = true;
      }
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

}  // namespace ykdec::tools
