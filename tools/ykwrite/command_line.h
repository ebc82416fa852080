// command_line.h: the options and arguments of ykwrite.
#pragma once

#include <string>
#include <vector>

#include "writer/archive_writer.h"

namespace ykdec::tools {

/// What the command line asks for.
struct YkwriteCommand {
  enum class Action { write, help, version, usageError };
  Action action = Action::write;
  std::string error;  // with usageError: what was wrong
  std::string archivePath;
  std::vector<std::string> inputs;
  WriterOptions options;  // method, property byte, layout, header packing, end marker
};

/// Parses argv[1..argc-1]. Options may come anywhere before "--"; everything after "--" is
/// an argument.
[[nodiscard]] YkwriteCommand parseYkwriteCommandLine(int argc, char** argv);

/// The usage text, ending in a newline.
[[nodiscard]] std::string ykwriteUsage();

}  // namespace ykdec::tools
