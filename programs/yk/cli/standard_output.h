// standard_output.h: the end-of-run check of a tool's standard output.
#pragma once

namespace ykdec::tools {

/// Flushes standard output and tells whether everything written to it got
/// out. When not, prints one line "<program>: cannot write standard output:
/// <reason>" on standard error, with the system's reason, and returns false:
/// the tool's run has then failed. Called once, just before main returns.
[[nodiscard]] bool finishStandardOutput(const char* program);

}  // namespace ykdec::tools
