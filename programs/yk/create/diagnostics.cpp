// diagnostics.cpp: the one-line reports of what yk create leaves out.
#include "yk/create/diagnostics.h"

#include "yk/cli/messages.h"

namespace ykdec::tools::yk {

void Diagnostics::skip(const std::string& path, const std::string& reason) {
  if (meter_ != nullptr) meter_->clear();
  printMessage(displayPath(path) + ": skipped: " + reason);
  ++skipped_;
}

}  // namespace ykdec::tools::yk
