// commands.cpp: the table of yk's subcommands.
#include "yk/command.h"

namespace ykdec::tools::yk {

// Hands out a view of one constant table that ties each subcommand's name to its function; being
// static, the table outlives the call.
std::span<const Command> commands() {
  static const Command table[] = {
      {"create", "make an archive from files and directories", runCreate},
      {"list", "list the entries of an archive", runList},
      {"test", "decode and check the files of an archive", runTest},
      {"extract", "recreate the archived tree under a folder", runExtract},
  };
  return table;
}

}  // namespace ykdec::tools::yk
