// messages.h: every text that the driver prints, in one place.
//
// The version comes from the build (the project version in CMake); the
// release date sits next to it here.
#pragma once

#ifndef YKDEC_VERSION
#error "YKDEC_VERSION must be defined by the build"
#endif

namespace ykdec {

inline constexpr const char* RELEASE_DATE = "2026-12-22";

/// Printed first on every run: a line break, the title line, a line break.
inline constexpr const char* MSG_TITLE = "\nYkDec " YKDEC_VERSION " : Yk archive decoder : %s\n";

inline constexpr const char* MSG_USAGE =
    "\nUsage: YkDec <command> <archive_name>\n"
    "\n"
    "<Commands>\n"
    "  e: Extract files from archive\n"
    "  l: List contents of archive\n"
    "  t: Test integrity of archive\n";

/// "\nERROR: %s\n" carries one of the named errors below.
inline constexpr const char* MSG_ERROR_NAMED = "\nERROR: %s\n";
/// "\nERROR #%d\n" carries a result code.
inline constexpr const char* MSG_ERROR_CODE = "\nERROR #%d\n";
inline constexpr const char* MSG_OK = "\nEverything is Ok\n";

inline constexpr const char* ERR_INCORRECT_COMMAND = "incorrect command";
inline constexpr const char* ERR_OPEN_INPUT = "can not open input file";
inline constexpr const char* ERR_OPEN_OUTPUT = "can not open output file";
inline constexpr const char* ERR_WRITE_OUTPUT = "can not write output file";
inline constexpr const char* ERR_CLOSE_OUTPUT = "can not close output file";
inline constexpr const char* ERR_NO_MEMORY = "can not allocate memory";

/// The one line on standard error when the console text could not be written;
/// it carries the system's reason.
inline constexpr const char* MSG_STDOUT_FAILED = "YkDec: can not write standard output: %s\n";

/// One list line: the size unsigned, right-aligned in ten columns, two
/// blanks, then the name.
inline constexpr const char* MSG_LIST_SIZE = "%10u  ";

/// Labels of the test-and-extract loop, ten characters each, then " name".
inline constexpr const char* LABEL_DIRECTORY = "Directory ";
inline constexpr const char* LABEL_TESTING = "Testing   ";
inline constexpr const char* LABEL_EXTRACTING = "Extracting";

}  // namespace ykdec
