// messages.cpp: exit statuses and the messages every yk command prints on standard error.
#include "yk/cli/messages.h"

#include <cstdio>

namespace ykdec::tools::yk {
namespace {

/// Length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

const char* text(Text id) {
  switch (id) {
    case Text::TRY_HELP: return "Try '{}' for more information.";
    case Text::UNKNOWN_OPTION: return "unknown option: {}";
    case Text::OPTION_TAKES_NO_VALUE: return "option {} takes no value";
    case Text::OPTION_NEEDS_VALUE: return "option {} needs a value";
    case Text::UNKNOWN_COMMAND: return "unknown command: {}";
    case Text::NO_ARCHIVE_GIVEN: return "no archive given";
    case Text::BAD_THREAD_COUNT: return "thread count must be a number from 0 to 1024: {}";
    case Text::OUT_OF_MEMORY: return "out of memory";
    case Text::FATAL_ERROR: return "fatal error: {}";
    case Text::CANNOT_WRITE_STDOUT: return "cannot write standard output: {}";
    case Text::STANDARD_INPUT: return "standard input";
    case Text::CANNOT_OPEN: return "cannot open: {}";
    case Text::IS_DIRECTORY: return "is a directory";
    case Text::CANNOT_SPOOL: return "cannot copy it to a temporary file: {}";
    case Text::READ_ERROR: return "read error: {}";
    case Text::EMPTY_FILE: return "not a Yk archive: it is empty";
    case Text::NOT_AN_ARCHIVE: return "not a Yk archive";
    case Text::UNSUPPORTED_VERSION:
      return "a Yk archive of version {}, which this program does not read";
    case Text::TRUNCATED_SIGNATURE:
      return "truncated: {} bytes, its signature header was to end at byte {}";
    case Text::TRUNCATED_HEADER: return "truncated: {} bytes, its header was to end at byte {}";
    case Text::DAMAGED_SIGNATURE_HEADER: return "the signature header is damaged (CRC mismatch)";
    case Text::BEYOND_READ_LIMIT: return "its header lies beyond the 2 GiB this program reads";
    case Text::DAMAGED_HEADER: return "the header is damaged";
    case Text::DAMAGED_METADATA: return "the header is damaged: its file metadata is invalid";
    case Text::UNSUPPORTED_FEATURES: return "the header uses features this program does not read";
    case Text::CANNOT_READ_BLOCKS: return "cannot read the archive's blocks";
    case Text::DATA_CORRUPT: return "data corrupt or archive truncated";
    case Text::UNSUPPORTED_METHOD: return "unsupported compression method or block layout";
    case Text::UNUSABLE_PROPERTIES: return "read error or unusable method properties";
    case Text::BLOCK_ENDS_EARLY: return "data ends before the block's stored size";
    case Text::NO_OWN_CRC: return "its block is damaged and it has no CRC of its own";
    case Text::CRC_MISMATCH: return "CRC mismatch";
    case Text::BAD_LINK_TARGET: return "invalid link target (empty or holding a zero byte)";
    case Text::NO_ENTRY_MATCHES: return "{}: no entry matches";
    case Text::ROOT_STRIPPED: return "removing leading '/' from member names";
    case Text::REFUSED_DOT_DOT: return "refused: its name has a '..' component";
    case Text::REFUSED_EMPTY: return "refused: its name is empty";
    case Text::KEPT_EXISTING: return "exists, kept (--overwrite replaces it)";
    case Text::REFUSED_PATH: return "refused: a symbolic link or a non-directory stands in its path";
    case Text::TEST_SUMMARY: return "{} files, {} bytes, {} damaged";
  }
  return "";
}

std::string fillText(Text id, std::initializer_list<std::string> args) {
  const std::string_view pattern = text(id);
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

int printVersion() {
  std::printf("yk %s\n", YK_VERSION);
  return EXIT_DONE;
}

void printMessage(const std::string& message) { std::fprintf(stderr, "yk: %s\n", message.c_str()); }

int usageError(std::string_view command, const std::string& message) {
  const std::string help = command.empty() ? "yk --help" : "yk " + std::string(command) + " --help";
  std::fprintf(stderr, "yk: %s\n%s\n", message.c_str(), fillText(Text::TRY_HELP, {help}).c_str());
  return EXIT_FAILED;
}

std::string displayPath(std::string_view path) {
  static const char HEX[] = "0123456789abcdef";
  std::string shown;
  while (!path.empty()) {
    const auto lead = static_cast<unsigned char>(path[0]);
    const size_t length = utf8SequenceLength(path);
    if (length == 0 || lead < 0x20 || lead == 0x7F || lead == '\\') {
      shown += "\\x";
      shown += HEX[lead >> 4];
      shown += HEX[lead & 15];
      path.remove_prefix(1);
    } else {
      shown.append(path.substr(0, length));
      path.remove_prefix(length);
    }
  }
  return shown;
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const size_t length = utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace ykdec::tools::yk
