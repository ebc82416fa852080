// standard_output.h: the end-of-run check of yk's standard output.
#pragma once

namespace ykdec::tools::yk {

/// Flushes standard output; when something written to it did not get out, prints one
/// line with the reason on standard error and returns false.
[[nodiscard]] bool finishStandardOutput();

}  // namespace ykdec::tools::yk
