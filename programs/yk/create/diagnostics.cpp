// diagnostics.cpp: the one-line reports of what yk create leaves out or stores short.
#include "yk/create/diagnostics.h"

#include "yk/cli/messages.h"

namespace ykdec::tools::yk {

void Diagnostics::skip(const std::string& path, const std::string& reason) {
  warn(path, "skipped: " + reason);
}

void Diagnostics::warn(const std::string& path, const std::string& message) {
  if (meter_ != nullptr) meter_->clear();
  printMessage(displayPath(path) + ": " + message);
  ++skipped_;
}

void Diagnostics::noteOnce(const std::string& message) {
  if (!noted_.insert(message).second) return;
  if (meter_ != nullptr) meter_->clear();
  printMessage(message);
}

}  // namespace ykdec::tools::yk
