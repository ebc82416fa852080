// tree_writer.h: creates directories, files and symbolic links below one
// folder without ever following a symbolic link.
//
// Every operation takes a path as planStoredName makes it and walks it from
// the folder's descriptor one component at a time, each opened with
// O_NOFOLLOW | O_DIRECTORY, so a symbolic link or a non-directory anywhere
// in the path stops the walk instead of leading elsewhere; missing parents
// are made with mkdirat. Files and links are made under a temporary name in
// their own directory, given their permissions and times there, and renamed
// into place last; an entry already standing at the name is kept
// (RESTORE_EXISTS) unless overwriting, which removes it first, so that
// nothing is ever written through it. Times are set with futimens or
// utimensat(AT_SYMLINK_NOFOLLOW), permissions with fchmod.
#pragma once

#include <cstdint>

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
  TreeWriter() = default;
  ~TreeWriter();
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;

  /// Opens the extraction folder (which the user named, so it may itself be
  /// reached through links).
  [[nodiscard]] RestoreResult open(const char* folder, bool overwrite);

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
  [[nodiscard]] RestoreResult walkToParent(const char* path, bool create, int& parent,
                                           const char*& leaf);
  [[nodiscard]] RestoreResult place(int parent, const char* temp, const char* leaf);
  [[nodiscard]] RestoreResult settle(int parent, const char* temp, const char* leaf,
                                     RestoreResult made);
  void nextTempName(char* out);

  int root_ = -1;
  bool overwrite_ = false;
  uint64_t tempCounter_ = 0;
};

}  // namespace ykdec
