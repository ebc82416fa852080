// progress_display.cpp: ykwrite's one-line progress display on standard error.
#include "ykwrite/progress_display.h"

#include <unistd.h>

#include <cstdio>

namespace ykdec::tools {
namespace {

// Draws the progress of a run in place on one terminal line. The constructor fixes the start time
// and whether there is a terminal, update() drops calls that come too early or too close together,
// and finish() wipes the line only if one was drawn.
constexpr auto SHOW_AFTER = std::chrono::seconds(1);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(200);
constexpr double MIB = 1024.0 * 1024.0;

}  // namespace

ProgressDisplay::ProgressDisplay()
    : enabled_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()), lastDraw_(start_) {}

void ProgressDisplay::update(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  // Past this test at least a second has gone by, so the rate below never divides by zero.
  if (now - start_ < SHOW_AFTER || now - lastDraw_ < REDRAW_EVERY) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // A run with nothing to pack counts as complete.
  const double percent = total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
  // Trailing blanks wipe what a longer earlier line left.
  std::fprintf(stderr, "\rykwrite: %.1f of %.1f MiB (%.0f%%), %.1f MiB/s    ",
               static_cast<double>(done) / MIB, static_cast<double>(total) / MIB, percent,
               static_cast<double>(done) / MIB / seconds);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressDisplay::finish() {
  if (!shown_) return;
  std::fprintf(stderr, "\r%60s\r", "");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace ykdec::tools
