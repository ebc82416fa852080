// input_walk.h: the entries of yk create's archive, from the paths it is given.
//
// Each PATH stores its names relative to its parent, with "/" separators: its own last
// component is kept, and "." or ".." or "/" add none. Directories are walked with
// everything in them, each directory's names in byte order. What cannot be stored is
// skipped with one line through Diagnostics and the walk goes on: sockets, FIFOs, devices,
// unreadable files and directories, names that are not valid UTF-8,
// dangling links under --dereference, a loop of linked directories, and a second input with
// a name already taken. Excluded names are left out without a word, and so is the archive
// being written. The entries come sorted by stored name; a file is opened and read in
// pieces only while its block is packed, and the writer reports (WriterOptions::
// sourceFailed) one that vanished, cannot be opened or changed its size meanwhile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "writer/archive_writer.h"
#include "yk/create/archive_file.h"
#include "yk/create/diagnostics.h"

namespace ykdec::tools::yk {

/// One PATH as given, and the directory it is taken relative to ("" for the current one).
struct InputPath {
  std::string directory;
  std::string path;
};

struct WalkOptions {
  bool metadata = true;     // store times and permission bits; links as links
  bool dereference = false;  // store what links point to
  std::vector<std::string> excludes;  // globs matched against names and their components
  std::optional<FileId> archive;      // the file being replaced, never an input
};

struct WalkResult {
  std::vector<WriterEntry> entries;
  /// Set when the run must stop before anything is written (an input is the archive).
  std::optional<std::string> fatal;
};

[[nodiscard]] WalkResult walkInputs(const std::vector<InputPath>& inputs,
                                    const WalkOptions& options, Diagnostics& diagnostics);

/// True when `glob` matches `storedName` or one of its "/"-separated components.
[[nodiscard]] bool isExcluded(const std::string& storedName, const std::vector<std::string>& globs);

}  // namespace ykdec::tools::yk
