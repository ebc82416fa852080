// messages.cpp: exit statuses and the messages every yk command prints on standard error.
#include "yk/cli/messages.h"

#include <cstdio>

namespace ykdec::tools::yk {
namespace {

/// Length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
size_t utf8SequenceLength(std::string_view text) {
  // Plain char may be signed, which would turn bytes from 0x80 up into negative numbers and break
  // the range tests below.
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  // This reads the first byte unchecked, so text must not be empty; displayPath calls it only
  // while some path is left.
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
  // The size test must come first, since it guards the reads of the second byte here and of the
  // later ones in the loop.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string fillText(std::string_view pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Arguments go to the output and are not scanned again, so a file name containing {} stays as
    // it is. Once the arguments run out, further {} marks are copied literally.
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
  std::fprintf(stderr, "yk: %s\n%s\n", message.c_str(), fillText(text::TRY_HELP, {help}).c_str());
  return EXIT_FAILED;
}

std::string displayPath(std::string_view path) {
  static const char HEX[] = "0123456789abcdef";
  std::string shown;
  while (!path.empty()) {
    const auto lead = static_cast<unsigned char>(path[0]);
    const size_t length = utf8SequenceLength(path);
    // The backslash is escaped too, as \x5c, so that a name holding the text \x0a cannot be
    // mistaken for one holding a newline.
    if (length == 0 || lead < 0x20 || lead == 0x7F || lead == '\\') {
      shown += "\\x";
      shown += HEX[lead >> 4];
      shown += HEX[lead & 15];
      // Only one byte is dropped, so a valid character right after a bad byte is still shown: C3
      // 41 becomes \xc3A.
      path.remove_prefix(1);
    } else {
      shown.append(path.substr(0, length));
      path.remove_prefix(length);
    }
  }
  return shown;
}

}  // namespace ykdec::tools::yk
