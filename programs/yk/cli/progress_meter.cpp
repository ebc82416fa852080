// progress_meter.cpp: the progress line of yk's commands on standard error.
#include "yk/cli/progress_meter.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace ykdec::tools::yk {
namespace {

constexpr auto SHOW_AFTER = std::chrono::milliseconds(500);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(200);
constexpr double MIB = 1024.0 * 1024.0;
// Blanks that cover the longest line, between two carriage returns.
constexpr char BLANK_LINE[] =
    "\r                                                                      \r";

// Set while a line is on the screen, for the signal handler.
volatile std::sig_atomic_t lineShown = 0;

}  // namespace

void clearProgressLineFromSignal() {
  if (lineShown == 0) return;
  lineShown = 0;
  (void)!::write(STDERR_FILENO, BLANK_LINE, sizeof BLANK_LINE - 1);
}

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
  // Trailing blanks wipe what a longer earlier line left.
  std::fprintf(stderr, "\ryk: %.1f of %.1f MiB (%.0f%%), %.1f MiB/s, %s left    ",
               static_cast<double>(done) / MIB, static_cast<double>(total) / MIB, percent,
               rate / MIB, left);
  std::fflush(stderr);
  shown_ = true;
  lineShown = 1;
}

void ProgressMeter::clear() {
  if (!shown_) return;
  lineShown = 0;
  std::fputs(BLANK_LINE, stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace ykdec::tools::yk
