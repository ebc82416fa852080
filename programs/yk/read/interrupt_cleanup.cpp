// interrupt_cleanup.cpp: the handler that read commands install for ending signals.
#include "yk/read/interrupt_cleanup.h"

#include <csignal>

#include "restore/tree_writer.h"
#include "yk/cli/progress_meter.h"

namespace ykdec::tools::yk {
namespace {

extern "C" void cleanUpAndRaise(int signal) {
  removeUnfinishedFile();
  ProgressMeter::clearFromSignalHandler();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void cleanUpOnInterrupt() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller chose to ignore stays ignored.
    if (std::signal(signal, cleanUpAndRaise) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

}  // namespace ykdec::tools::yk
