// input_walk.h: the entries of yk create's archive, from the paths it is given.
//
// Each PATH is stored under the name it is given, with "/" separators, less a leading "/"
// (reported once per run), less everything up to its last ".." component (reported once
// too) and without empty or "." components; a directory's contents are stored below that
// name, and a PATH left with no name ("/", ".", "..") adds none. -C changes where a PATH
// is looked up, never its stored name. The PATHs are walked in turn by one library walk
// (inputs/disk_walk.h), whose rules are yk create's: what it leaves out is reported
// through Diagnostics, a second input with a name already taken among them, and the names
// of one file are hard links to its first name across all PATHs. The archive being
// written is left out of every tree, and is fatal as a PATH. The entries come sorted by
// stored name. A file is opened and read in pieces only while its block is packed; the
// writer reports one that cannot be read as listed (WriterOptions::sourceFailed,
// sourceWarning), and a file of more than 1 MiB that fails after part of it went into the
// archive ends the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inputs/disk_walk.h"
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
  bool metadata = true;     // store times, permission bits, owners; links and hard links
  bool numericOwner = false;  // owners as numbers only, without their names
  bool dereference = false;  // store what links point to
  std::vector<std::string> excludes;  // globs matched against names and their components
  std::optional<FileId> archive;      // the file being replaced, never an input
};

struct WalkResult {
  std::vector<WriterEntry> entries;
  /// Set when the run must stop before anything is written (an input is the archive).
  std::optional<std::string> fatal;
};

/// The name a PATH given on the command line is stored under, by the rules above.
struct StoredRoot {
  std::string name;            // "" when the PATH adds no component of its own
  bool removedSlash = false;   // it started with "/"
  bool removedDotDot = false;  // it had a ".." component
};
[[nodiscard]] StoredRoot storedRootName(const std::string& path);

/// `diagnostics` must outlive the entries: their sources report through it.
[[nodiscard]] WalkResult walkInputs(const std::vector<InputPath>& inputs,
                                    const WalkOptions& options, Diagnostics& diagnostics);

/// Reports `entry`, which the writer left out because its file could not be read
/// (`reason`), and each hard link to it among `entries`, which go with it.
void reportUnreadFile(const std::vector<WriterEntry>& entries, const WriterEntry& entry,
                      const std::string& reason, Diagnostics& diagnostics);

/// True when `glob` matches `storedName` or one of its "/"-separated components.
using inputs::isExcluded;

}  // namespace ykdec::tools::yk
