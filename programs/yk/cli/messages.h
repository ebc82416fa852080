// messages.h: exit statuses and the messages every yk command prints on standard error.
#pragma once

#include <string>
#include <string_view>

#include "inputs/stored_name.h"

namespace ykdec::tools::yk {

/// The exit statuses of every yk command.
enum ExitStatus : int {
  EXIT_DONE = 0,      // everything was done
  EXIT_SKIPPED = 1,   // done, but something was skipped (each one reported)
  EXIT_FAILED = 2,    // a usage or fatal error: nothing was done
};

/// The texts of yk's messages that more than a word of code builds on. A skip reason
/// follows "yk: PATH: skipped: "; a warning follows "yk: PATH: " or stands alone.
namespace text {
// yk create, naming: printed once per run when a PATH loses such a part.
inline constexpr const char* REMOVING_LEADING_SLASH = "removing leading /";
inline constexpr const char* REMOVING_LEADING_DOTDOT = "removing leading ../";
// yk create, the command line and the archive.
inline constexpr const char* DIRECTORY_UNUSED =
    "-C applies to the PATHs and --files-from lists after it, and none follows";
inline constexpr const char* ARCHIVE_TO_TERMINAL =
    "refusing to write an archive to a terminal; redirect standard output";
inline constexpr const char* CANNOT_WRITE_STDOUT = "can not write standard output";
}  // namespace text

/// Prints "yk: <message>" as one line on standard error.
void printMessage(const std::string& message);

/// A usage error of `command` ("" for yk itself): the message and a pointer to the help.
[[nodiscard]] int usageError(std::string_view command, const std::string& message);

/// A path as it can be shown in one line: control bytes, backslashes and bytes that are
/// not part of valid UTF-8 appear as \xHH, so that no name can move the cursor or hide.
[[nodiscard]] std::string displayPath(std::string_view path);

/// True when `text` is valid UTF-8 (no overlong forms, no surrogates, nothing beyond
/// U+10FFFF).
using inputs::isValidUtf8;

}  // namespace ykdec::tools::yk
