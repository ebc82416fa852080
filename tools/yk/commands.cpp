// commands.cpp: the table of yk's subcommands.
#include "yk/command.h"

namespace ykdec::tools::yk {

std::span<const Command> commands() {
  static const Command table[] = {
      {"create", "make an archive from files and directories", runCreate},
  };
  return table;
}

}  // namespace ykdec::tools::yk
