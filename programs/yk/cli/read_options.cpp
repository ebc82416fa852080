// read_options.cpp: the options that yk list, test and extract share, read in one place.
#include "yk/cli/read_options.h"

#include <cstdio>

#include "yk/cli/messages.h"
#include "yk/cli/option_parser.h"

namespace ykdec::tools::yk {
namespace {

// Turns the words after a read command's name into one ReadOptions. The shared option tables are
// joined to the command's own, parseCommandLine splits the line against the result, and the words
// are applied in order, with ids not handled here passed to the command's callback. An empty
// result lets the command run; a number is the exit status to end it with.
enum SharedReadOption : int {
  OPT_THREADS = FIRST_SHARED_READ_OPTION, OPT_QUIET, OPT_VERBOSE, OPT_HELP, OPT_VERSION, OPT_MEMORY
};
constexpr OptionSpec EVERY_READ_COMMAND[] = {
    {OPT_THREADS, "threads", 'T', true},
    {OPT_HELP, "help", 'h', false},
    {OPT_VERSION, "version", 'V', false},
};
constexpr OptionSpec PROGRESS_OPTIONS[] = {
    {OPT_QUIET, "quiet", 'q', false},
    {OPT_VERBOSE, "verbose", 'v', false},
    {OPT_MEMORY, "memory", 0, true},
};

}  // namespace

std::optional<int> parseReadCommand(const std::vector<std::string>& args,
                                    const ReadCommandSpec& spec, ReadOptions& options,
                                    const std::function<void(const CommandWord&)>& ownOption) {
  std::vector<OptionSpec> specs(spec.ownOptions.begin(), spec.ownOptions.end());
  specs.insert(specs.end(), std::begin(EVERY_READ_COMMAND), std::end(EVERY_READ_COMMAND));
  // For a command without these, no word should carry their ids, so their cases in the switch
  // below stay idle.
  if (spec.progressOptions)
    specs.insert(specs.end(), std::begin(PROGRESS_OPTIONS), std::end(PROGRESS_OPTIONS));
  const ParsedCommandLine parsed = parseCommandLine(args, specs);
  if (!parsed.error.empty()) return usageError(spec.command, parsed.error);
  for (const CommandWord& word : parsed.words) {
    switch (word.id) {
      case CommandWord::OPERAND: options.operands.push_back(word.value); break;
      case OPT_THREADS:
        if (!parseThreadCount(word.value, options.threads))
          return usageError(spec.command, fillText(text::BAD_THREAD_COUNT, {word.value}));
        break;
      case OPT_QUIET: options.quiet = true; break;
      case OPT_VERBOSE: options.verbose = true; break;
      case OPT_MEMORY:
        if (!parseSizeArgument(word.value, options.memory))
          return usageError(spec.command, "memory size must be 1 to 4G: " + word.value);
        break;
      case OPT_HELP: std::fputs(spec.usage, stdout); return EXIT_DONE;
      case OPT_VERSION: return printVersion();
      default: ownOption(word);
    }
  }
  return std::nullopt;
}

bool parseThreadCount(const std::string& text, uint32_t& threads) {
  // Four characters are enough for 1024 and keep value at 9999 or less, so it cannot overflow.
  // Leading zeros count: "0008" gives 8, "00008" is refused.
  if (text.empty() || text.size() > 4) return false;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 1024) return false;
  // Written only after every check, so a refused text leaves the caller's count as it was.
  threads = value;
  return true;
}

}  // namespace ykdec::tools::yk
