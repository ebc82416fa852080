// option_parser.h: the command-line parser every yk command shares.
//
// Words are read in order. "--name" and "--name=VALUE" (or "--name VALUE") are long
// options, "-x" short ones; short flags may be bundled ("-qv") and a short option's value
// may follow at once ("-T4") or as the next word ("-T 4"). "--" ends the options, and "-"
// alone is an operand. Options may stand anywhere among the operands; the result keeps
// their order, since some options (such as -C) affect only the operands after them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ykdec::tools::yk {

struct OptionSpec {
  int id;                // what the command calls this option
  const char* longName;  // without "--"; null when the option has no long form
  char shortName;        // 0 when the option has no short form
  bool takesValue;
};

/// One option or operand, in command-line order.
struct CommandWord {
  static constexpr int OPERAND = -1;
  int id = OPERAND;   // an OptionSpec id, or OPERAND
  std::string value;  // the option's value, or the operand
};

struct ParsedCommandLine {
  std::vector<CommandWord> words;
  std::string error;  // not empty: a usage error, and `words` is incomplete
};

[[nodiscard]] ParsedCommandLine parseCommandLine(const std::vector<std::string>& args,
                                                 std::span<const OptionSpec> specs);

/// "SIZE" with an optional K, M or G suffix (powers of 1024): 1 byte up to 4 GiB.
[[nodiscard]] bool parseSizeArgument(const std::string& text, uint64_t& size);

}  // namespace ykdec::tools::yk
