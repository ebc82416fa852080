// command_line.cpp: the options and arguments of ykwrite.
#include "ykwrite/command_line.h"

#include <charconv>
#include <string_view>

namespace ykdec::tools {
namespace {

// Turns the argument vector of ykwrite into one YkwriteCommand that holds the action, the paths
// and the writer settings. The loop in parseYkwriteCommandLine sorts words into options and
// arguments, and the small parsers check option values and store them in command.options. A bad
// option, help or version ends the loop at once. The arguments are split into archive path and
// inputs only after the last word is read.
bool parseMethod(std::string_view text, WriterMethod& method) {
  if (text == "copy") {
    method = WriterMethod::copy;
  } else if (text == "rcm") {
    method = WriterMethod::rcm;
  } else {
    return false;
  }
  return true;
}

// A whole decimal number from `low` to `high`, nothing else.
bool parseBounded(std::string_view text, unsigned low, unsigned high, unsigned& value) {
  // from_chars skips no blanks and accepts no sign for an unsigned type, so " 5", "+5" and "-5"
  // fail. A number too large for unsigned comes back as an error and does not wrap.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing `end` rejects trailing text: "12x" parses as 12 without an error, but stops before
  // the x. `value` may already be set when the range test fails, so callers may use it only after
  // true.
  return !text.empty() && error == std::errc() && end == text.data() + text.size() &&
         value >= low && value <= high;
}

bool parsePropByte(std::string_view text, uint8_t& propByte) {
  unsigned value = 0;
  // The property byte must describe valid context and position bit counts: below 225.
  if (!parseBounded(text, 0, 224, value)) return false;
  propByte = static_cast<uint8_t>(value);
  return true;
}

bool parseLevel(std::string_view text, int& level) {
  unsigned value = 0;
  if (!parseBounded(text, 1, 9, value)) return false;
  level = static_cast<int>(value);
  return true;
}

YkwriteCommand usageError(std::string message) {
  // Starts from a fresh command, so options read before the error are dropped.
  YkwriteCommand command;
  command.action = YkwriteCommand::Action::usageError;
  command.error = std::move(message);
  return command;
}

}  // namespace

// The ranges and defaults in this text are repeated by hand from the parsers and from the starting
// options, so a change there must be made here too.
std::string ykwriteUsage() {
  return "Usage: ykwrite [options] ARCHIVE PATH...\n"
         "Makes the Yk archive ARCHIVE from the files and directories PATH (recursively).\n"
         "Names are stored relative to each PATH's parent, with \"/\" separators.\n"
         "\n"
         "Options:\n"
         "  --method=copy|rcm         how blocks are stored (default rcm)\n"
         "  --props=N                 RCM property byte, 0 to 224 (default 93)\n"
         "  --level=N                 RCM encoder effort, 1 (fastest) to 9 (smallest)\n"
         "                            (default 4)\n"
         "  --solid                   all files in one block (default)\n"
         "  --block-per-file          one block per file\n"
         "  --packed-header           store the header packed in a block\n"
         "  --header-method=copy|rcm  method of the packed header (default rcm; implies\n"
         "                            --packed-header)\n"
         "  --end-marker              end every RCM stream with an end marker\n"
         "  --help                    print this text and exit\n"
         "  --version                 print the version and exit\n";
}

YkwriteCommand parseYkwriteCommandLine(int argc, char** argv) {
  YkwriteCommand command;
  // Method and layout get their defaults here; the other settings keep the values WriterOptions
  // starts with.
  command.options.method = WriterMethod::rcm;
  command.options.layout = BlockLayout::solid;
  std::vector<std::string> arguments;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Only two leading dashes make an option, so "-" and "-x" are taken as paths.
    if (optionsEnded || arg.size() < 2 || arg.substr(0, 2) != "--") {
      arguments.emplace_back(arg);
      continue;
    }
    // The first "=" splits the word: "--level=9" has it at index 7, giving "--level" and "9".
    // Without one, `name` is the whole word.
    const size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    // Tells "--level" from "--level=". The first ends as an unknown option, the second reaches
    // parseLevel with empty text and is refused there.
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? arg.substr(equals + 1) : std::string_view();
    WriterOptions& options = command.options;
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      command.action = YkwriteCommand::Action::help;
      // Returning here means that missing arguments are not reported, though a bad option earlier
      // on the line still is.
      return command;
    } else if (arg == "--version") {
      command.action = YkwriteCommand::Action::version;
      return command;
    } else if (name == "--method" && hasValue) {
      if (!parseMethod(value, options.method)) return usageError("unknown method: " + std::string(value));
    } else if (name == "--props" && hasValue) {
      if (!parsePropByte(value, options.propByte)) {
        return usageError("property byte must be a number from 0 to 224: " + std::string(value));
      }
    } else if (name == "--level" && hasValue) {
      if (!parseLevel(value, options.encoderLevel)) {
        return usageError("level must be a number from 1 to 9: " + std::string(value));
      }
    } else if (arg == "--solid") {
      // The whole word was compared, so "--solid=1" is an unknown option. The later of --solid and
      // --block-per-file wins.
      options.layout = BlockLayout::solid;
    } else if (arg == "--block-per-file") {
      options.layout = BlockLayout::blockPerFile;
    } else if (arg == "--packed-header") {
      options.packedHeader = true;
    } else if (name == "--header-method" && hasValue) {
      if (!parseMethod(value, options.headerMethod)) {
        return usageError("unknown header method: " + std::string(value));
      }
      options.packedHeader = true;
    } else if (arg == "--end-marker") {
      options.endMarker = true;
    } else {
      return usageError("unknown option: " + std::string(arg));
    }
  }
  // Counted after the loop because options may also follow the paths.
  if (arguments.size() < 2) return usageError("an archive name and at least one path are needed");
  command.archivePath = arguments[0];
  command.inputs.assign(arguments.begin() + 1, arguments.end());
  return command;
}

}  // namespace ykdec::tools
