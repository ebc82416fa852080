// tree_writer.h: creates directories, files and symbolic links below one
// folder without ever following a symbolic link.
//
// Every operation takes a path as planStoredName makes it and walks it from
// the folder's descriptor one component at a time, each opened with
// O_NOFOLLOW | O_DIRECTORY, so a symbolic link or a non-directory anywhere
// in the path stops the walk instead of leading elsewhere; missing parents
// are made with mkdirat. The descriptors of the last walk's directories are
// kept, and the next path walks on from the deepest one it shares, so that a
// tree costs one open per directory rather than one per entry and level
// (the writer itself never removes or replaces a directory, so a kept
// descriptor still names what the walk found).
//
// A file whose name is free is created under that name with O_EXCL (which
// fails on anything standing there, a link included) and removed again if
// anything fails before it is complete. When something stands at the name it
// is kept (RESTORE_EXISTS) unless overwriting: then the file is made under a
// temporary name beside it, the old entry is removed, and the new one renamed
// into place, so that nothing is ever written through it. Links are always
// made under a temporary name and renamed. The one file being made at any
// time is named for removeUnfinishedFile(), which a signal handler may call.
// Times are set with futimens or utimensat(AT_SYMLINK_NOFOLLOW), permissions
// with fchmod.
#pragma once

#include <cstdint>

#include "io/allocator.h"

namespace ykdec {

enum RestoreStatus : uint8_t {
  RESTORE_OK = 0,
  RESTORE_EXISTS = 1,        // something stands at the name; kept
  RESTORE_PATH_BLOCKED = 2,  // a parent is a symbolic link or not a directory
  RESTORE_SYSTEM = 3,        // a system call failed; `error` holds its errno
};

struct RestoreResult {
  RestoreStatus status;
  int error;  // errno for RESTORE_SYSTEM, else 0
};

/// What to give the entry besides its bytes.
struct RestoreAttributes {
  uint32_t mode;  // permission bits to set (the caller has applied any umask)
  bool timeSet;   // false: leave the time of creation
  int64_t seconds;
  uint32_t nanoseconds;
  /// Owner to give the entry (a link itself, not its target), set before the
  /// permission bits, since changing an owner clears the set-ID bits.
  bool ownerSet = false;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

/// A file's bytes that are not held in memory, written piece by piece.
class FileContent {
 public:
  virtual ~FileContent() = default;
  /// Writes all of the content to `fd`; false, with errno set, on failure.
  [[nodiscard]] virtual bool writeTo(int fd) = 0;
};

class TreeWriter {
 public:
  /// `allocator` holds the path of the directories kept open.
  explicit TreeWriter(Allocator& allocator) : allocator_(allocator) {}
  ~TreeWriter();
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;

  /// Opens the extraction folder (which the user named, so it may itself be
  /// reached through links).
  [[nodiscard]] RestoreResult open(const char* folder, bool overwrite);
  /// Makes room for the walk of paths of up to `length` bytes at once, so that
  /// no later operation on such a path needs memory; false when the memory
  /// cannot be had. A longer path asks for more when it comes, and fails with
  /// ENOMEM (RESTORE_SYSTEM) when it cannot get it.
  [[nodiscard]] bool reserve(uint32_t length) { return roomForWalked(length); }

  /// Makes directory `path`; an existing directory is reused. Its
  /// permissions and time are set later, by finishDirectory.
  [[nodiscard]] RestoreResult makeDirectory(const char* path);
  /// Writes `size` bytes as file `path`.
  [[nodiscard]] RestoreResult writeFile(const char* path, const uint8_t* data, uint64_t size,
                                        const RestoreAttributes& attributes);
  /// The same with the bytes that `content` writes.
  [[nodiscard]] RestoreResult writeFile(const char* path, FileContent& content,
                                        const RestoreAttributes& attributes);
  /// Makes `path` a symbolic link to `target` (zero-terminated); only the
  /// time of `attributes` is used.
  [[nodiscard]] RestoreResult makeLink(const char* path, const char* target,
                                       const RestoreAttributes& attributes);
  /// Sets a directory's permissions and time; call after everything below it
  /// is in place.
  [[nodiscard]] RestoreResult finishDirectory(const char* path,
                                              const RestoreAttributes& attributes);
  /// The folder's descriptor (-1 before open), for walks of its own (hard_links.h).
  [[nodiscard]] int folderDescriptor() const { return root_; }
  [[nodiscard]] bool overwrites() const { return overwrite_; }

 private:
  /// On RESTORE_OK `parent` is a descriptor the writer keeps (the caller does
  /// not close it) and `leaf` points at the last component of `path`.
  [[nodiscard]] RestoreResult walkToParent(const char* path, bool create, int& parent,
                                           const char*& leaf);
  void dropLevelsFrom(uint32_t level, uint32_t walkedLength);
  [[nodiscard]] bool roomForWalked(uint32_t length);
  [[nodiscard]] RestoreResult place(int parent, const char* temp, const char* leaf);
  [[nodiscard]] RestoreResult settle(int parent, const char* temp, const char* leaf,
                                     RestoreResult made);
  [[nodiscard]] RestoreResult fill(int fd, FileContent& content,
                                   const RestoreAttributes& attributes);
  void nextTempName(char* out);

  /// Directory descriptors kept along the walked path: a deeper path keeps its
  /// deepest levels, and going back above them walks again from the folder.
  static constexpr uint32_t OPEN_LEVELS_MAX = 128;

  Allocator& allocator_;
  int root_ = -1;
  bool overwrite_ = false;
  uint64_t tempCounter_ = 0;
  // The directories of the last walk below the folder: their path (the first
  // walkedLength_ bytes of walked_, which has room for walkedRoom_), their
  // number, and the descriptors of levels [firstOpen_, depth_), level L in
  // slot L % OPEN_LEVELS_MAX; the levels above firstOpen_ are closed.
  char* walked_ = nullptr;
  uint32_t walkedLength_ = 0;
  uint32_t walkedRoom_ = 0;
  uint32_t depth_ = 0;
  uint32_t firstOpen_ = 0;
  int levelFds_[OPEN_LEVELS_MAX] = {};
};

/// Removes the file being made, if any: its temporary name, or its final name
/// when it is being written there. Async-signal-safe; meant for a handler that
/// ends the process (a writer that goes on after it waits forever).
void removeUnfinishedFile();

}  // namespace ykdec
