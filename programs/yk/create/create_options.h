// create_options.h: the command line of yk create.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/archive_writer.h"
#include "yk/create/input_walk.h"

namespace ykdec::tools::yk {

struct CreateCommand {
  enum class Action { create, help, version, usageError };
  Action action = Action::create;
  std::string error;  // with usageError: what was wrong
  std::string archivePath;
  std::vector<InputPath> inputs;  // PATHs and the names of --files-from lists
  WriterOptions writer;           // method, level, layout, cap, header, threads
  WalkOptions walk;               // metadata, --dereference, --exclude
  bool force = false;
  bool quiet = false;
};

/// Parses the words after "create"; reads --files-from lists (standard input for "-").
[[nodiscard]] CreateCommand parseCreateCommand(const std::vector<std::string>& args);

/// The help text, ending in a newline.
[[nodiscard]] std::string createUsage();

}  // namespace ykdec::tools::yk
