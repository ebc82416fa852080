// read_options.h: the options that yk list, test and extract share, read in one place.
//
// Every read command takes -T N, -h and -V; test and extract also take -q, -v and
// --memory=SIZE. A command adds its own options, which this parser hands back to it. The
// words are read in order, so the first -h, -V or bad value ends the parse, before any
// later word is looked at.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "yk/cli/option_parser.h"

namespace ykdec::tools::yk {

/// The ids of the shared options: a command's own OptionSpec ids must stay below these.
inline constexpr int FIRST_SHARED_READ_OPTION = 1000;

struct ReadCommandSpec {
  const char* command;                     // "list", "test" or "extract": usage errors name it
  const char* usage;                       // the --help text
  bool progressOptions;                    // takes -q, -v and --memory
  std::span<const OptionSpec> ownOptions;  // the command's own options
};

struct ReadOptions {
  uint32_t threads = 0;  // 0: every usable CPU
  bool quiet = false;
  bool verbose = false;
  uint64_t memory = 0;  // 0: defaultMemoryBudget()
  std::vector<std::string> operands;
};

/// Parses the words after the command's name into `options`, calling `ownOption` for each
/// of the command's own options in command-line order. Returns nothing when the command
/// is to run, else the exit status to end it with once the help, the version or a usage
/// error has been printed.
[[nodiscard]] std::optional<int> parseReadCommand(
    const std::vector<std::string>& args, const ReadCommandSpec& spec, ReadOptions& options,
    const std::function<void(const CommandWord&)>& ownOption);

/// Parses "-T N": 1 to 1024; 0 for "as many as there are CPUs".
[[nodiscard]] bool parseThreadCount(const std::string& text, uint32_t& threads);

}  // namespace ykdec::tools::yk
