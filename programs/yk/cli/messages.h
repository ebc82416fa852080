// messages.h: exit statuses and the messages every yk command prints on standard error.
#pragma once

#include <cstdint>
#include <initializer_list>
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
/// follows "yk: PATH: skipped: "; a warning follows "yk: PATH: " or stands alone. "{}"
/// marks where fillText puts its arguments, in order.
namespace text {
// yk create, naming: printed once per run when a PATH loses such a part.
inline constexpr const char* REMOVING_LEADING_SLASH = "removing leading /";
inline constexpr const char* REMOVING_LEADING_DOTDOT = "removing leading ../";
// yk create, the command line and the archive.
inline constexpr const char* DIRECTORY_UNUSED =
    "-C applies to the PATHs and --files-from lists after it, and none follows";
inline constexpr const char* ARCHIVE_TO_TERMINAL =
    "refusing to write an archive to a terminal; redirect standard output";
// yk create, the temporary archive file and its rename.
inline constexpr const char* CANNOT_FOLLOW_LINK = "cannot follow the link {}";
inline constexpr const char* CANNOT_CREATE_BESIDE = "cannot create a file beside {}";
inline constexpr const char* CANNOT_CREATE_TEMPORARY_IN = "cannot create a temporary file in {}";
inline constexpr const char* CANNOT_WRITE = "cannot write {}";
inline constexpr const char* CANNOT_CREATE = "cannot create {}";
inline constexpr const char* CANNOT_WRITE_TEMPORARY = "cannot write a temporary file";
inline constexpr const char* CANNOT_READ_TEMPORARY = "cannot read the temporary file back";
inline constexpr const char* CANNOT_WRITE_ARCHIVE = "cannot write the archive";
// Any command.
inline constexpr const char* CANNOT_WRITE_STDOUT = "cannot write standard output";
inline constexpr const char* TRY_HELP = "Try '{}' for more information.";
inline constexpr const char* UNKNOWN_OPTION = "unknown option: {}";
inline constexpr const char* OPTION_TAKES_NO_VALUE = "option {} takes no value";
inline constexpr const char* OPTION_NEEDS_VALUE = "option {} needs a value";
inline constexpr const char* UNKNOWN_COMMAND = "unknown command: {}";
inline constexpr const char* OUT_OF_MEMORY = "out of memory";
inline constexpr const char* FATAL_ERROR = "fatal error: {}";
// yk list, test and extract: the command line.
inline constexpr const char* NO_ARCHIVE_GIVEN = "no archive given";
inline constexpr const char* BAD_THREAD_COUNT = "thread count must be a number from 0 to 1024: {}";
inline constexpr const char* STANDARD_INPUT = "standard input";  // how "-" is named
// Opening the archive; each follows "yk: ARCHIVE: ".
inline constexpr const char* CANNOT_OPEN = "cannot open: {}";
inline constexpr const char* IS_DIRECTORY = "is a directory";
inline constexpr const char* CANNOT_SPOOL = "cannot copy it to a temporary file: {}";
inline constexpr const char* READ_ERROR = "read error: {}";
inline constexpr const char* EMPTY_FILE = "not a Yk archive: it is empty";
inline constexpr const char* NOT_AN_ARCHIVE = "not a Yk archive";
inline constexpr const char* UNSUPPORTED_VERSION =
    "a Yk archive of version {}, which this program does not read";
inline constexpr const char* TRUNCATED_SIGNATURE =
    "truncated: {} bytes, its signature header was to end at byte {}";
inline constexpr const char* TRUNCATED_HEADER =
    "truncated: {} bytes, its header was to end at byte {}";
inline constexpr const char* DAMAGED_SIGNATURE_HEADER =
    "the signature header is damaged (CRC mismatch)";
inline constexpr const char* DAMAGED_HEADER = "the header is damaged";
inline constexpr const char* DAMAGED_METADATA =
    "the header is damaged: its file metadata is invalid";
inline constexpr const char* UNSUPPORTED_FEATURES =
    "the header uses features this program does not read";
inline constexpr const char* CANNOT_READ_BLOCKS = "cannot read the archive's blocks";
// Damage found while decoding; each follows "yk: ENTRY: " or "yk: block B (...): ".
inline constexpr const char* DATA_CORRUPT = "data corrupt or archive truncated";
inline constexpr const char* UNSUPPORTED_METHOD = "unsupported compression method or block layout";
inline constexpr const char* UNUSABLE_PROPERTIES = "read error or unusable method properties";
inline constexpr const char* BLOCK_ENDS_EARLY = "data ends before the block's stored size";
inline constexpr const char* NO_OWN_CRC = "its block is damaged and it has no CRC of its own";
inline constexpr const char* CRC_MISMATCH = "CRC mismatch";
inline constexpr const char* BAD_LINK_TARGET = "invalid link target (empty or holding a zero byte)";
// Selection and extraction.
inline constexpr const char* NO_ENTRY_MATCHES = "{}: no entry matches";
inline constexpr const char* ROOT_STRIPPED = "removing leading '/' from member names";
inline constexpr const char* REFUSED_DOT_DOT = "refused: its name has a '..' component";
inline constexpr const char* REFUSED_EMPTY = "refused: its name is empty";
inline constexpr const char* KEPT_EXISTING = "exists, kept (--overwrite replaces it)";
inline constexpr const char* REFUSED_PATH =
    "refused: a symbolic link or a non-directory stands in its path";
inline constexpr const char* HARD_LINK_UNMADE =
    "not extracted: it is a hard link to {}, which was not extracted";
inline constexpr const char* TEST_SUMMARY = "{} files, {} bytes, {} damaged";
}  // namespace text

/// `pattern` with each "{}" replaced by the next of `args`.
[[nodiscard]] std::string fillText(std::string_view pattern,
                                   std::initializer_list<std::string> args);

/// Prints "yk VERSION" on standard output (for --version); returns EXIT_DONE.
int printVersion();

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
