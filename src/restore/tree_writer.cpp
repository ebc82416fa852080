// tree_writer.cpp: the descriptor walk and the temporary-name protocol.
#include "restore/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ykdec {
namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr uint32_t COMPONENT_MAX = 255;

RestoreResult ok() { return RestoreResult{RESTORE_OK, 0}; }
RestoreResult fromErrno() { return RestoreResult{RESTORE_SYSTEM, errno}; }
RestoreResult systemError(int error) { return RestoreResult{RESTORE_SYSTEM, error}; }

void closeQuietly(int fd) {
  if (fd >= 0) (void)::close(fd);
}

// Opens directory `name` in `dir` without following a link; makes it first
// when it is missing and `create` is set.
RestoreResult openChildDirectory(int dir, const char* name, bool create, int& child) {
  child = ::openat(dir, name, DIR_FLAGS);
  if (child < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return fromErrno();
    child = ::openat(dir, name, DIR_FLAGS);
  }
  if (child >= 0) return ok();
  if (errno == ELOOP || errno == ENOTDIR) return RestoreResult{RESTORE_PATH_BLOCKED, 0};
  return fromErrno();
}

bool writeAll(int fd, const uint8_t* data, uint64_t size) {
  while (size > 0) {
    const size_t piece = size > (size_t{1} << 30) ? (size_t{1} << 30) : static_cast<size_t>(size);
    const ssize_t n = ::write(fd, data, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

// Gives `fd` the owner of `a`, when it has one.
bool applyOwner(int fd, const RestoreAttributes& a) {
  return !a.ownerSet || ::fchown(fd, a.uid, a.gid) == 0;
}

void toTimespec(const RestoreAttributes& a, struct timespec times[2]) {
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time: left as the system sets it
  times[1].tv_sec = static_cast<time_t>(a.seconds);
  times[1].tv_nsec = static_cast<long>(a.nanoseconds);
}

}  // namespace

TreeWriter::~TreeWriter() { closeQuietly(root_); }

RestoreResult TreeWriter::open(const char* folder, bool overwrite) {
  closeQuietly(root_);
  overwrite_ = overwrite;
  root_ = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return root_ >= 0 ? ok() : fromErrno();
}

// On RESTORE_OK `parent` is an open descriptor the caller closes and `leaf`
// points at the last component of `path`.
RestoreResult TreeWriter::walkToParent(const char* path, bool create, int& parent,
                                       const char*& leaf) {
  parent = ::dup(root_);
  if (parent < 0) return fromErrno();
  const char* p = path;
  for (;;) {
    const char* slash = std::strchr(p, '/');
    const uint32_t n = static_cast<uint32_t>(slash == nullptr ? std::strlen(p) : slash - p);
    if (n > COMPONENT_MAX) {
      closeQuietly(parent);
      return systemError(ENAMETOOLONG);
    }
    if (slash == nullptr) {
      leaf = p;
      return ok();
    }
    char component[COMPONENT_MAX + 1];
    std::memcpy(component, p, n);
    component[n] = 0;
    int child = -1;
    const RestoreResult r = openChildDirectory(parent, component, create, child);
    closeQuietly(parent);
    if (r.status != RESTORE_OK) return r;
    parent = child;
    p = slash + 1;
  }
}

void TreeWriter::nextTempName(char* out) {
  std::snprintf(out, 64, ".yk-part-%ld-%llu", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(++tempCounter_));
}

// Moves `temp` to `leaf` in `parent`; what stands at `leaf` is removed first
// when overwriting (never a directory), else kept. `temp` is gone afterwards
// on every outcome.
RestoreResult TreeWriter::place(int parent, const char* temp, const char* leaf) {
  struct stat existing;
  RestoreResult result = ok();
  if (::fstatat(parent, leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!overwrite_ || S_ISDIR(existing.st_mode)) {
      result = RestoreResult{RESTORE_EXISTS, 0};
    } else if (::unlinkat(parent, leaf, 0) != 0) {
      result = fromErrno();
    }
  } else if (errno != ENOENT) {
    result = fromErrno();
  }
  if (result.status == RESTORE_OK && ::renameat(parent, temp, parent, leaf) != 0)
    result = fromErrno();
  if (result.status != RESTORE_OK) (void)::unlinkat(parent, temp, 0);
  return result;
}

// Ends the making of `temp` in `parent`: placed at `leaf` when `made` is OK,
// removed otherwise; closes `parent` either way.
RestoreResult TreeWriter::settle(int parent, const char* temp, const char* leaf,
                                 RestoreResult made) {
  if (made.status == RESTORE_OK) {
    made = place(parent, temp, leaf);
  } else {
    (void)::unlinkat(parent, temp, 0);
  }
  closeQuietly(parent);
  return made;
}

RestoreResult TreeWriter::makeDirectory(const char* path) {
  int parent = -1;
  const char* leaf = nullptr;
  RestoreResult r = walkToParent(path, true, parent, leaf);
  if (r.status != RESTORE_OK) return r;
  struct stat existing;
  if (::fstatat(parent, leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISDIR(existing.st_mode)) {
      if (!overwrite_) {
        r = RestoreResult{RESTORE_EXISTS, 0};
      } else if (::unlinkat(parent, leaf, 0) != 0) {
        r = fromErrno();
      }
    }
  }
  if (r.status == RESTORE_OK && ::mkdirat(parent, leaf, 0777) != 0 && errno != EEXIST)
    r = fromErrno();
  closeQuietly(parent);
  return r;
}

namespace {

class HeldContent final : public FileContent {
 public:
  HeldContent(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  bool writeTo(int fd) override { return writeAll(fd, data_, size_); }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

}  // namespace

RestoreResult TreeWriter::writeFile(const char* path, const uint8_t* data, uint64_t size,
                                    const RestoreAttributes& attributes) {
  HeldContent content(data, size);
  return writeFile(path, content, attributes);
}

RestoreResult TreeWriter::writeFile(const char* path, FileContent& content,
                                    const RestoreAttributes& attributes) {
  int parent = -1;
  const char* leaf = nullptr;
  RestoreResult r = walkToParent(path, true, parent, leaf);
  if (r.status != RESTORE_OK) return r;
  char temp[64];
  nextTempName(temp);
  const int fd =
      ::openat(parent, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    r = fromErrno();
    closeQuietly(parent);
    return r;
  }
  bool written =
      content.writeTo(fd) && applyOwner(fd, attributes) && ::fchmod(fd, attributes.mode) == 0;
  if (written && attributes.timeSet) {
    struct timespec times[2];
    toTimespec(attributes, times);
    written = ::futimens(fd, times) == 0;
  }
  if (!written) r = fromErrno();
  if (::close(fd) != 0 && r.status == RESTORE_OK) r = fromErrno();
  return settle(parent, temp, leaf, r);
}

RestoreResult TreeWriter::makeLink(const char* path, const char* target,
                                   const RestoreAttributes& attributes) {
  int parent = -1;
  const char* leaf = nullptr;
  RestoreResult r = walkToParent(path, true, parent, leaf);
  if (r.status != RESTORE_OK) return r;
  char temp[64];
  nextTempName(temp);
  if (::symlinkat(target, parent, temp) != 0) {
    r = fromErrno();
    closeQuietly(parent);
    return r;
  }
  if (attributes.ownerSet &&
      ::fchownat(parent, temp, attributes.uid, attributes.gid, AT_SYMLINK_NOFOLLOW) != 0) {
    r = fromErrno();
  }
  if (r.status == RESTORE_OK && attributes.timeSet) {
    struct timespec times[2];
    toTimespec(attributes, times);
    if (::utimensat(parent, temp, times, AT_SYMLINK_NOFOLLOW) != 0) r = fromErrno();
  }
  return settle(parent, temp, leaf, r);
}

RestoreResult TreeWriter::finishDirectory(const char* path, const RestoreAttributes& attributes) {
  int parent = -1;
  const char* leaf = nullptr;
  RestoreResult r = walkToParent(path, false, parent, leaf);
  if (r.status != RESTORE_OK) return r;
  int dir = -1;
  r = openChildDirectory(parent, leaf, false, dir);
  closeQuietly(parent);
  if (r.status != RESTORE_OK) return r;
  if (!applyOwner(dir, attributes) || ::fchmod(dir, attributes.mode) != 0) r = fromErrno();
  if (r.status == RESTORE_OK && attributes.timeSet) {
    struct timespec times[2];
    toTimespec(attributes, times);
    if (::futimens(dir, times) != 0) r = fromErrno();
  }
  closeQuietly(dir);
  return r;
}

}  // namespace ykdec
