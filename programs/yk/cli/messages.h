// messages.h: exit statuses and the messages every yk command prints on standard error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ykdec::tools::yk {

/// The exit statuses of every yk command.
enum ExitStatus : int {
  EXIT_DONE = 0,      // everything was done
  EXIT_SKIPPED = 1,   // done, but something was skipped (each one reported)
  EXIT_FAILED = 2,    // a usage or fatal error: nothing was done
};

/// Every text yk's read commands and the parts every command shares print, in one
/// table (messages.cpp). "{}" marks where fillText puts its arguments, in order.
enum class Text : uint8_t {
  // The command line.
  TRY_HELP,               // Try '{}' for more information.
  UNKNOWN_OPTION,         // unknown option: {}
  OPTION_TAKES_NO_VALUE,  // option {} takes no value
  OPTION_NEEDS_VALUE,     // option {} needs a value
  UNKNOWN_COMMAND,        // unknown command: {}
  NO_ARCHIVE_GIVEN,
  BAD_THREAD_COUNT,       // thread count must be a number from 0 to 1024: {}
  // Any command.
  OUT_OF_MEMORY,
  FATAL_ERROR,            // fatal error: {}
  CANNOT_WRITE_STDOUT,    // cannot write standard output: {}
  STANDARD_INPUT,         // how "-" is named in messages
  // Opening an archive; each follows "ARCHIVE: ".
  CANNOT_OPEN,            // cannot open: {}
  IS_DIRECTORY,
  CANNOT_SPOOL,           // cannot copy it to a temporary file: {}
  READ_ERROR,             // read error: {}
  EMPTY_FILE,
  NOT_AN_ARCHIVE,
  UNSUPPORTED_VERSION,    // a Yk archive of version {}, which this program does not read
  TRUNCATED_SIGNATURE,    // truncated: {} bytes, its signature header was to end at byte {}
  TRUNCATED_HEADER,       // truncated: {} bytes, its header was to end at byte {}
  DAMAGED_SIGNATURE_HEADER,
  BEYOND_READ_LIMIT,
  DAMAGED_HEADER,
  DAMAGED_METADATA,
  UNSUPPORTED_FEATURES,
  CANNOT_READ_BLOCKS,
  // Damage found while decoding.
  DATA_CORRUPT,
  UNSUPPORTED_METHOD,
  UNUSABLE_PROPERTIES,
  BLOCK_ENDS_EARLY,
  NO_OWN_CRC,
  CRC_MISMATCH,
  BAD_LINK_TARGET,
  // Selection and extraction.
  NO_ENTRY_MATCHES,       // {}: no entry matches
  ROOT_STRIPPED,
  REFUSED_DOT_DOT,
  REFUSED_EMPTY,
  KEPT_EXISTING,
  REFUSED_PATH,
  TEST_SUMMARY,           // {} files, {} bytes, {} damaged
};

/// The text of `id`, placeholders and all.
[[nodiscard]] const char* text(Text id);
/// The text of `id` with each "{}" replaced by the next of `args`.
[[nodiscard]] std::string fillText(Text id, std::initializer_list<std::string> args);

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
[[nodiscard]] bool isValidUtf8(std::string_view text);

}  // namespace ykdec::tools::yk
