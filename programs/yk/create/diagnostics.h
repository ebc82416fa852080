// diagnostics.h: the one-line reports of what yk create leaves out or stores short, and
// whether it did.
#pragma once

#include <set>
#include <string>

#include "yk/cli/progress_meter.h"

namespace ykdec::tools::yk {

class Diagnostics {
 public:
  /// `meter`, when given, is cleared before each line so the two do not mix.
  explicit Diagnostics(ProgressMeter* meter = nullptr) : meter_(meter) {}
  /// "yk: PATH: skipped: REASON"; PATH is shown with displayPath.
  void skip(const std::string& path, const std::string& reason);
  /// "yk: PATH: MESSAGE": stored, but not as it is on disk.
  void warn(const std::string& path, const std::string& message);
  /// "yk: MESSAGE" the first time in a run only; it changes no exit status.
  void noteOnce(const std::string& message);
  /// Whether something was skipped or warned about: the run then ends with status 1.
  [[nodiscard]] bool anySkipped() const { return skipped_ != 0; }

 private:
  ProgressMeter* meter_;
  unsigned long skipped_ = 0;
  std::set<std::string> noted_;
};

}  // namespace ykdec::tools::yk
