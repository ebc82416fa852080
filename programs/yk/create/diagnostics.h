// diagnostics.h: the one-line reports of what yk create leaves out, and whether it did.
#pragma once

#include <string>

#include "yk/cli/progress_meter.h"

namespace ykdec::tools::yk {

class Diagnostics {
 public:
  /// `meter`, when given, is cleared before each line so the two do not mix.
  explicit Diagnostics(ProgressMeter* meter = nullptr) : meter_(meter) {}
  /// "yk: PATH: skipped: REASON"; PATH is shown with displayPath.
  void skip(const std::string& path, const std::string& reason);
  [[nodiscard]] bool anySkipped() const { return skipped_ != 0; }

 private:
  ProgressMeter* meter_;
  unsigned long skipped_ = 0;
};

}  // namespace ykdec::tools::yk
