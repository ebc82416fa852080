// input_walk.h: the entries of yk create's archive, from the paths it is given.
//
// Each PATH is stored under the name it is given, with "/" separators, less a leading "/"
// (reported once per run), less everything up to its last ".." component (reported once
// too) and without empty or "." components; a directory's contents are stored below that
// name, and a PATH left with no name ("/", ".", "..") adds none. -C changes where a PATH
// is looked up, never its stored name. Directories are walked with everything in them,
// each directory's names in byte order, each opened without following a link and checked
// to be the directory that was listed. What cannot be stored is skipped with one line
// through Diagnostics and the walk goes on: sockets, FIFOs, devices, unreadable files and
// directories, names that are not valid UTF-8, dangling links under --dereference, a
// loop of linked directories, and a second input with a name already taken. Excluded
// names are left out without a word, and so is the archive being written. With metadata, the names of one regular file (same device and inode, more than
// one link) become hard links to the first of them in stored-name order, which alone holds
// the data. The entries come sorted by stored name.
//
// A file is opened and read in pieces only while its block is packed. It is opened without
// following a link (unless --dereference) and must be the file the walk saw (same device
// and inode), or it is skipped: so a file swapped for a link or another file meanwhile
// never lends the archive someone else's bytes. A file that shrank is skipped; one that
// grew is stored with the bytes of its listed size and a warning. Either way the run ends
// with status 1. The writer reports these (WriterOptions::sourceFailed, sourceWarning); a
// file of more than 1 MiB that fails after part of it went into the archive ends the run.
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
[[nodiscard]] bool isExcluded(const std::string& storedName, const std::vector<std::string>& globs);

}  // namespace ykdec::tools::yk
