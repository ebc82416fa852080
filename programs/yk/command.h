// command.h: the subcommands of yk. Each lives in a file of its own and is listed once in
// commands.cpp.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace ykdec::tools::yk {

struct Command {
  const char* name;
  const char* summary;  // one line for yk --help
  /// Runs the command with the words after its name; returns the exit status.
  int (*run)(const std::vector<std::string>& args);
};

/// Every command, in the order yk --help shows them.
[[nodiscard]] std::span<const Command> commands();

int runCreate(const std::vector<std::string>& args);
int runList(const std::vector<std::string>& args);
int runTest(const std::vector<std::string>& args);
int runExtract(const std::vector<std::string>& args);

}  // namespace ykdec::tools::yk
