// disk_walk.h: archive entries from files, directories and symbolic links on disk.
//
// A tree is walked with everything in it, each directory's names in byte order, each
// directory opened without following a link and checked to be the directory that was
// listed, and its entries come sorted by stored name. What cannot be stored is left out
// with a reason told to a WalkReporter and the walk goes on: sockets, FIFOs, devices,
// unreadable files and directories, names that are not valid UTF-8, links without a
// target, dangling links when links are followed, a loop of linked
// directories, and a name an earlier entry already has. Excluded names and the files in
// `leaveOut` (the archive being written) are left out without a word. With metadata, the
// names of one regular file (same device and inode, more than one link) become hard links
// to the first of them in stored-name order, which alone holds the data.
//
// A file is opened and read in pieces only while the writer packs its block. It is opened
// without following a link (unless links are followed) and must be the file the walk saw
// (same device and inode), or its opener fails with the reason: so a file swapped for a
// link or another file meanwhile never lends the archive someone else's bytes. A file that
// shrank fails too; one that grew is stored with the bytes of its listed size and a
// warning. The writer hands these on (WriterOptions::sourceFailed, sourceWarning), and
// reportUnread tells of a file left out and of its hard links.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "writer/archive_writer.h"

namespace ykdec::inputs {

/// The texts of the reports that more than one place builds on.
namespace text {
inline constexpr const char* VANISHED = "vanished before it was read";
inline constexpr const char* SHRANK_WHILE_READ = "changed its size while it was being read";
inline constexpr const char* GREW_WHILE_READ = "grew while it was read; its first ";
inline constexpr const char* GREW_WHILE_READ_END = " bytes are stored (its size when listed)";
inline constexpr const char* NOW_A_LINK = "became a symbolic link after it was listed";
inline constexpr const char* NOW_ANOTHER_FILE = "was replaced by another file after it was listed";
}  // namespace text

/// Identity of a file on its file system.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

enum class Report : uint8_t {
  skipped,  // left out of the archive
  warning,  // stored, but not as it is on disk
};

/// Hears a path on disk that is left out or stored short, and why.
using WalkReporter =
    std::function<void(Report kind, const std::string& path, const std::string& text)>;

/// Takes a stored name for a new entry: false when an earlier entry has it.
using NameClaim = std::function<bool(const std::string& name)>;

struct DiskWalkOptions {
  bool metadata = true;      // store times, permission bits, owners; links and hard links
  bool numericOwner = false;  // owners as numbers only, without their names
  bool dereference = false;   // store what links point to
  std::vector<std::string> excludes;  // globs matched against names and their components
  std::vector<FileId> leaveOut;       // never taken: the archive being written
  /// How a path or name quoted inside a report's text is shown; as it is when empty.
  std::function<std::string(const std::string&)> showName;
};

/// Why one path cannot be stored.
struct NodeRefusal {
  std::string reason;
};

/// The entry for the one node at `path` (a directory without its contents), stored as
/// `name`.
[[nodiscard]] std::optional<NodeRefusal> nodeEntry(const std::string& path, const std::string& name,
                                                   const DiskWalkOptions& options,
                                                   tools::WriterEntry& entry);

/// A walk of any number of trees into one list of entries: each stored name is claimed
/// once across them all, the names of one file are linked wherever they are found, and the
/// entries come sorted by stored name at the end.
class DiskWalk {
 public:
  DiskWalk(DiskWalkOptions options, NameClaim claim, WalkReporter report);
  DiskWalk(const DiskWalk&) = delete;
  DiskWalk& operator=(const DiskWalk&) = delete;
  ~DiskWalk();

  /// Walks the tree at `path`: the root is stored as `rootName` (none when it is empty: a
  /// directory then gives only what is in it) and what lies below it under its name. A
  /// root that is one of `leaveOut` is the returned fatal message, and nothing is added.
  [[nodiscard]] std::optional<std::string> addTree(const std::string& path,
                                                   const std::string& rootName);
  /// The entries of every tree added, sorted by stored name, hard links pointing into them;
  /// the walk is empty again afterwards.
  [[nodiscard]] std::vector<tools::WriterEntry> finish();

 private:
  struct Walker;
  std::unique_ptr<Walker> walker_;
};

/// True when the root `path`, looked at as addTree looks at it, is one of `leaveOut`.
[[nodiscard]] bool isLeftOutRoot(const std::string& path, const DiskWalkOptions& options);

/// One DiskWalk of one tree, its entries appended to `entries`; hard links point into
/// `entries` as a whole.
[[nodiscard]] std::optional<std::string> walkTree(const std::string& path,
                                                  const std::string& rootName,
                                                  const DiskWalkOptions& options,
                                                  const NameClaim& claim,
                                                  const WalkReporter& report,
                                                  std::vector<tools::WriterEntry>& entries);

/// Tells `report` of `entry`, which the writer left out because its file could not be read
/// (`reason`), and of each hard link to it among `entries`, which went with it.
void reportUnread(const std::vector<tools::WriterEntry>& entries, const tools::WriterEntry& entry,
                  const std::string& reason, const DiskWalkOptions& options,
                  const WalkReporter& report);

/// True when `glob` matches `storedName` or one of its "/"-separated components.
[[nodiscard]] bool isExcluded(const std::string& storedName, const std::vector<std::string>& globs);

}  // namespace ykdec::inputs
