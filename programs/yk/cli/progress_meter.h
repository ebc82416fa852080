// progress_meter.h: the progress line of yk's commands on standard error.
#pragma once

#include <chrono>
#include <cstdint>

namespace ykdec::tools::yk {

/// Shows "done of total, percent, rate, time left" on one line that redraws itself, only
/// when standard error is a terminal, and only once a run has taken more than half a
/// second. Redraws at most five times a second. Called from one thread.
class ProgressMeter {
 public:
  /// `enabled` false (quiet) shows nothing even on a terminal.
  explicit ProgressMeter(bool enabled);
  /// Clears the line: no way out of a command leaves it on the screen.
  ~ProgressMeter() { clear(); }
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  void update(uint64_t done, uint64_t total);
  /// Clears the line if anything is shown, so that a message can take its place.
  void clear();
  /// The same from a signal handler (async-signal-safe): a run that a signal ends leaves
  /// no half line for the shell's prompt to follow.
  static void clearFromSignalHandler();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace ykdec::tools::yk
