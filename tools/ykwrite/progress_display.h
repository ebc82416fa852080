// progress_display.h: ykwrite's one-line progress display on standard error.
#pragma once

#include <chrono>
#include <cstdint>

namespace ykdec::tools {

/// Shows "bytes done of total, rate" on one line that redraws itself, only when standard
/// error is a terminal and only once a run has taken more than a second. Redraws at most
/// five times a second.
class ProgressDisplay {
 public:
  ProgressDisplay();
  void update(uint64_t done, uint64_t total);
  /// Clears the line if anything was shown.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace ykdec::tools
