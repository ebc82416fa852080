// interrupt_cleanup.h: what yk list, test and extract undo when a signal ends them.
#pragma once

namespace ykdec::tools::yk {

/// From here on, SIGINT, SIGTERM and SIGHUP first clear the progress line and remove
/// the file that extraction is making (so that no partial file stays under its name or
/// a temporary one), then end the process as the signal would have.
void cleanUpOnInterrupt();

}  // namespace ykdec::tools::yk
