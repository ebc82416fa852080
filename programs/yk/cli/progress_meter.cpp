// progress_meter.cpp: yk create's progress line on standard error.
#include "yk/cli/progress_meter.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace ykdec::tools::yk {
namespace {

constexpr auto SHOW_AFTER = std::chrono::milliseconds(500);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(200);
constexpr double MIB = 1024.0 * 1024.0;
// Carriage return, blanks over the longest line drawn, carriage return.
constexpr char BLANK_LINE[] =
    "\r                                                                      \r";

// Whether some meter's line is on the terminal, for the signal handler.
volatile std::sig_atomic_t lineShown = 0;

}  // namespace

ProgressMeter::ProgressMeter(bool enabled)
    : enabled_(enabled && ::isatty(STDERR_FILENO) == 1), start_(Clock::now()), lastDraw_(start_) {}

void ProgressMeter::update(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < SHOW_AFTER || now - lastDraw_ < REDRAW_EVERY) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = static_cast<double>(done) / seconds;
  const double percent =
      total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
  char left[32] = "--:--";
  if (rate > 0 && done <= total) {
    const auto remaining = static_cast<unsigned long>(static_cast<double>(total - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%lu:%02lu", remaining / 60, remaining % 60);
  }
  // Marked before it is drawn: a signal that comes while the line is written clears it.
  lineShown = 1;
  // Trailing blanks wipe what a longer earlier line left.
  std::fprintf(stderr, "\ryk: %.1f of %.1f MiB (%.0f%%), %.1f MiB/s, %s left    ",
               static_cast<double>(done) / MIB, static_cast<double>(total) / MIB, percent,
               rate / MIB, left);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressMeter::clear() {
  if (!shown_) return;
  std::fputs(BLANK_LINE, stderr);
  std::fflush(stderr);
  shown_ = false;
  lineShown = 0;
}

void ProgressMeter::clearFromSignalHandler() {
  if (lineShown == 0) return;
  const ssize_t written = ::write(STDERR_FILENO, BLANK_LINE, sizeof BLANK_LINE - 1);
  (void)written;  // nothing more can be done about a failed write here
  lineShown = 0;
}

}  // namespace ykdec::tools::yk
