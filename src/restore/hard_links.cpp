// hard_links.cpp: the no-follow walk and the checked linkat.
#include "restore/hard_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ykdec {
namespace {

// Gives an extracted file a second name, and records by device and inode which file a path stands
// for. Both entry points resolve paths with ParentDir, which yields an open descriptor of the
// parent and the last component, so later calls work relative to that directory and do not resolve
// the whole path again. The PlacedFile that identifyPlacedFile fills in is what makeHardLink later
// compares with the disk, before and after linking.
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr uint32_t COMPONENT_MAX = 255;

RestoreResult ok() { return RestoreResult{RESTORE_OK, 0}; }
// Reads errno, so it must come straight after the failed call.
RestoreResult fromErrno() { return RestoreResult{RESTORE_SYSTEM, errno}; }
RestoreResult blocked() { return RestoreResult{RESTORE_PATH_BLOCKED, 0}; }

/// The directory that holds the last component of a path, owned by its holder.
class ParentDir {
 public:
  ParentDir() = default;
  ~ParentDir() {
    if (fd_ >= 0) (void)::close(fd_);
  }
  ParentDir(const ParentDir&) = delete;
  ParentDir& operator=(const ParentDir&) = delete;

  // Walks `path` from `folder`; on RESTORE_OK fd() is its parent directory
  // and leaf() its last component.
  RestoreResult walk(int folder, const char* path, bool create) {
    // A duplicate, so the walk can close every descriptor it leaves behind while the caller's
    // folder stays open. For "a/b/c" it opens a, then b, and leaves c as the leaf.
    fd_ = ::dup(folder);
    if (fd_ < 0) return fromErrno();
    const char* p = path;
    for (;;) {
      const char* slash = std::strchr(p, '/');
      const size_t n = slash == nullptr ? std::strlen(p) : static_cast<size_t>(slash - p);
      // Checked before the copy below: 255 bytes and the closing zero just fill the buffer.
      if (n > COMPONENT_MAX) return RestoreResult{RESTORE_SYSTEM, ENAMETOOLONG};
      if (slash == nullptr) {
        // Points into the caller's path, which must outlive this object.
        leaf_ = p;
        return ok();
      }
      char component[COMPONENT_MAX + 1];
      std::memcpy(component, p, n);
      component[n] = 0;
      int child = ::openat(fd_, component, DIR_FLAGS);
      if (child < 0 && errno == ENOENT && create) {
        // EEXIST is accepted because another process may have made the directory meanwhile. The
        // reopening uses the same flags, so a link put there is still refused.
        if (::mkdirat(fd_, component, 0777) != 0 && errno != EEXIST) return fromErrno();
        child = ::openat(fd_, component, DIR_FLAGS);
      }
      if (child < 0) return errno == ELOOP || errno == ENOTDIR ? blocked() : fromErrno();
      (void)::close(fd_);
      fd_ = child;
      p = slash + 1;
    }
  }

  int fd() const { return fd_; }
  const char* leaf() const { return leaf_; }

 private:
  int fd_ = -1;
  const char* leaf_ = "";
};

bool sameFile(const struct stat& st, const PlacedFile& file) {
  // Inode numbers are unique only within one device, so both must match.
  return S_ISREG(st.st_mode) && st.st_dev == file.device && st.st_ino == file.inode;
}

}  // namespace

RestoreResult identifyPlacedFile(int folder, const char* path, PlacedFile& file) {
  ParentDir parent;
  const RestoreResult r = parent.walk(folder, path, false);
  if (r.status != RESTORE_OK) return r;
  struct stat st;
  if (::fstatat(parent.fd(), parent.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fromErrno();
  if (!S_ISREG(st.st_mode)) return blocked();
  file = PlacedFile{st.st_dev, st.st_ino};
  return ok();
}

RestoreResult makeHardLink(int folder, const char* existingPath, const PlacedFile& file,
                           const char* path, bool overwrite) {
  ParentDir from;
  RestoreResult r = from.walk(folder, existingPath, false);
  if (r.status != RESTORE_OK) return r;
  struct stat st;
  if (::fstatat(from.fd(), from.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fromErrno();
  if (!sameFile(st, file)) return blocked();
  ParentDir to;
  r = to.walk(folder, path, true);
  if (r.status != RESTORE_OK) return r;
  if (::fstatat(to.fd(), to.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Must come before the overwrite branch: if both paths are the same name, unlinking it would
    // remove the file that is about to be linked.
    if (sameFile(st, file)) return ok();  // already this file's name
    if (!overwrite || S_ISDIR(st.st_mode)) return RestoreResult{RESTORE_EXISTS, 0};
    // Without AT_REMOVEDIR this cannot remove a directory, even one that appeared after the check
    // above.
    if (::unlinkat(to.fd(), to.leaf(), 0) != 0) return fromErrno();
  } else if (errno != ENOENT) {
    return fromErrno();
  }
  if (::linkat(from.fd(), from.leaf(), to.fd(), to.leaf(), 0) != 0) {
    // linkat does not replace an existing name, so one created since the check is reported as
    // existing.
    return errno == EEXIST ? RestoreResult{RESTORE_EXISTS, 0} : fromErrno();
  }
  // The first name may have been swapped between the check and the link.
  if (::fstatat(to.fd(), to.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, file)) {
    (void)::unlinkat(to.fd(), to.leaf(), 0);
    return blocked();
  }
  return ok();
}

}  // namespace ykdec
