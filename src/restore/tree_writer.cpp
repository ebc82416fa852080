// tree_writer.cpp: the kept descriptor walk, files made under their own name
// or a temporary one, and the record of the file being made.
#include "restore/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ykdec {
namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int NEW_FILE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Longest component accepted; the stack buffer in walkToParent() holds this plus the zero.
constexpr uint32_t COMPONENT_MAX = 255;

// The file being made, for removeUnfinishedFile(): the descriptor of its
// directory (or one of the states below) and its name there. One writer at
// a time owns the record; another one working meanwhile goes unrecorded.
constexpr int RECORD_FREE = -1;
constexpr int RECORD_FILLING = -2;  // the name is being copied in
constexpr int RECORD_CLAIMED = -3;  // a signal handler took it: the process is ending
std::atomic<int> unfinishedDir{RECORD_FREE};
char unfinishedName[COMPONENT_MAX + 1];
static_assert(std::atomic<int>::is_always_lock_free);

[[noreturn]] void waitForTheEnd() {
  for (;;) ::pause();
}

// Records `name` in `dir` as being made; false when another writer holds the
// record.
bool recordUnfinished(int dir, const char* name) {
  int expected = RECORD_FREE;
  if (!unfinishedDir.compare_exchange_strong(expected, RECORD_FILLING)) {
    if (expected == RECORD_CLAIMED) waitForTheEnd();
    return false;
  }
  std::strncpy(unfinishedName, name, COMPONENT_MAX);
  unfinishedName[COMPONENT_MAX] = 0;
  expected = RECORD_FILLING;
  if (!unfinishedDir.compare_exchange_strong(expected, dir)) waitForTheEnd();
  return true;
}

void clearUnfinished(bool recorded, int dir) {
  if (!recorded) return;
  int expected = dir;
  // Claimed: a handler may be removing the name right now.
  if (!unfinishedDir.compare_exchange_strong(expected, RECORD_FREE)) waitForTheEnd();
}

RestoreResult ok() { return RestoreResult{RESTORE_OK, 0}; }
// Reads errno, so it must be called before another system call can change it.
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
    // EEXIST means that something appeared since the first open; the second open decides whether
    // it is a directory.
    if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return fromErrno();
    child = ::openat(dir, name, DIR_FLAGS);
  }
  if (child >= 0) return ok();
  if (errno == ELOOP || errno == ENOTDIR) return RestoreResult{RESTORE_PATH_BLOCKED, 0};
  return fromErrno();
}

bool writeAll(int fd, const uint8_t* data, uint64_t size) {
  // write() may take fewer bytes than asked, so the loop goes on from where it stopped. With size
  // 0, `data` is not touched and may be null.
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

void removeUnfinishedFile() {
  const int dir = unfinishedDir.exchange(RECORD_CLAIMED);
  if (dir >= 0) (void)::unlinkat(dir, unfinishedName, 0);
}

TreeWriter::~TreeWriter() {
  dropLevelsFrom(0, 0);
  allocator_.free(walked_);
  closeQuietly(root_);
}

RestoreResult TreeWriter::open(const char* folder, bool overwrite) {
  dropLevelsFrom(0, 0);
  closeQuietly(root_);
  overwrite_ = overwrite;
  root_ = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return root_ >= 0 ? ok() : fromErrno();
}

// Keeps the first `level` levels, whose path is `walkedLength` bytes long,
// and closes the descriptors of the others.
void TreeWriter::dropLevelsFrom(uint32_t level, uint32_t walkedLength) {
  for (uint32_t l = level > firstOpen_ ? level : firstOpen_; l < depth_; ++l)
    closeQuietly(levelFds_[l % OPEN_LEVELS_MAX]);
  if (level < depth_) depth_ = level;
  if (firstOpen_ > depth_) firstOpen_ = depth_;
  walkedLength_ = walkedLength;
}

// Grows walked_ to hold `length` bytes, keeping what it holds.
bool TreeWriter::roomForWalked(uint32_t length) {
  if (length <= walkedRoom_) return true;
  uint32_t room = walkedRoom_ < 256 ? 256 : walkedRoom_;
  while (room < length) room = room > UINT32_MAX / 2 ? UINT32_MAX : room * 2;
  char* grown = static_cast<char*>(allocator_.alloc(room));
  if (grown == nullptr) return false;
  if (walkedLength_ != 0) std::memcpy(grown, walked_, walkedLength_);
  allocator_.free(walked_);
  walked_ = grown;
  walkedRoom_ = room;
  return true;
}

RestoreResult TreeWriter::walkToParent(const char* path, bool create, int& parent,
                                       const char*& leaf) {
  const char* lastSlash = std::strrchr(path, '/');
  leaf = lastSlash == nullptr ? path : lastSlash + 1;
  if (std::strlen(leaf) > COMPONENT_MAX) return systemError(ENAMETOOLONG);
  const size_t parentLength = lastSlash == nullptr ? 0 : static_cast<size_t>(lastSlash - path);
  if (parentLength >= UINT32_MAX) return systemError(ENAMETOOLONG);
  const uint32_t dirLength = static_cast<uint32_t>(parentLength);
  if (!roomForWalked(dirLength)) return systemError(ENOMEM);

  // The levels this path shares with the last walk: the components wholly
  // inside the bytes both have in common. Inside them the two have their
  // "/" at the same places.
  uint32_t common = 0;
  while (common < walkedLength_ && common < dirLength && walked_[common] == path[common]) ++common;
  uint32_t shared = 0;
  uint32_t sharedEnd = 0;  // where the last shared component ends
  for (uint32_t i = 0; i < common; ++i) {
    if (path[i] == '/') {
      ++shared;
      sharedEnd = i;
    }
  }
  const bool boundary = (common == walkedLength_ || walked_[common] == '/') &&
                        (common == dirLength || path[common] == '/');
  if (common > 0 && boundary) {
    ++shared;
    sharedEnd = common;
  }
  dropLevelsFrom(shared, sharedEnd);

  // Walk on from the deepest shared level when it is still open. The open
  // levels are always the deepest ones, so when it is closed they all are:
  // then walk again from the folder.
  uint32_t level = shared;
  if (shared > 0 && shared - 1 < firstOpen_) {
    level = 0;
    dropLevelsFrom(0, 0);
  }
  int base = level == 0 ? root_ : levelFds_[(level - 1) % OPEN_LEVELS_MAX];
  uint32_t start = level == 0 ? 0 : sharedEnd + 1;
  while (start < dirLength) {
    const char* slash = static_cast<const char*>(std::memchr(path + start, '/', dirLength - start));
    const uint32_t end = slash == nullptr ? dirLength : static_cast<uint32_t>(slash - path);
    const uint32_t n = end - start;
    if (n > COMPONENT_MAX) return systemError(ENAMETOOLONG);
    char component[COMPONENT_MAX + 1];
    std::memcpy(component, path + start, n);
    component[n] = 0;
    int child = -1;
    const RestoreResult r = openChildDirectory(base, component, create, child);
    if (r.status != RESTORE_OK) return r;
    // Beyond the cap the shallowest open level, whose slot this one takes, closes.
    if (depth_ - firstOpen_ == OPEN_LEVELS_MAX)
      closeQuietly(levelFds_[firstOpen_++ % OPEN_LEVELS_MAX]);
    levelFds_[depth_ % OPEN_LEVELS_MAX] = child;
    ++depth_;
    if (start > 0) walked_[start - 1] = '/';
    std::memcpy(walked_ + start, path + start, n);
    walkedLength_ = end;
    base = child;
    start = end + 1;
  }
  parent = base;
  return ok();
}

void TreeWriter::nextTempName(char* out) {
  // `out` must have room for 64 bytes; the process id and a growing counter give each entry of a
  // run its own name.
  std::snprintf(out, 64, ".yk-part-%ld-%llu", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(++tempCounter_));
}

// Moves `temp` to `leaf` in `parent`; what stands at `leaf` is removed first
// when overwriting (never a directory), else kept. `temp` is gone afterwards
// on every outcome.
RestoreResult TreeWriter::place(int parent, const char* temp, const char* leaf) {
  struct stat existing;
  RestoreResult result = ok();
  // Looks at the name itself, so a link standing there is what gets removed, not its target.
  if (::fstatat(parent, leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!overwrite_ || S_ISDIR(existing.st_mode)) {
      result = RestoreResult{RESTORE_EXISTS, 0};
    } else if (::unlinkat(parent, leaf, 0) != 0) {
      result = fromErrno();
    }
  } else if (errno != ENOENT) {
    result = fromErrno();
  }
  // Both names are in one directory, so the finished entry appears under its name in a single
  // step.
  if (result.status == RESTORE_OK && ::renameat(parent, temp, parent, leaf) != 0)
    result = fromErrno();
  if (result.status != RESTORE_OK) (void)::unlinkat(parent, temp, 0);
  return result;
}

// Ends the making of `temp` in `parent`: placed at `leaf` when `made` is OK,
// removed otherwise.
RestoreResult TreeWriter::settle(int parent, const char* temp, const char* leaf,
                                 RestoreResult made) {
  if (made.status == RESTORE_OK) {
    made = place(parent, temp, leaf);
  } else {
    (void)::unlinkat(parent, temp, 0);
  }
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

// Writes the content, owner, permissions and time of the new file `fd`, and
// closes it.
RestoreResult TreeWriter::fill(int fd, FileContent& content, const RestoreAttributes& attributes) {
  RestoreResult r = ok();
  bool written =
      content.writeTo(fd) && applyOwner(fd, attributes) && ::fchmod(fd, attributes.mode) == 0;
  if (written && attributes.timeSet) {
    struct timespec times[2];
    toTimespec(attributes, times);
    written = ::futimens(fd, times) == 0;
  }
  if (!written) r = fromErrno();
  if (::close(fd) != 0 && r.status == RESTORE_OK) r = fromErrno();
  return r;
}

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
  // A free name: the file is made right there, and removed again unless it
  // is complete (content streamed from the archive fails on a CRC mismatch).
  int fd = ::openat(parent, leaf, NEW_FILE_FLAGS, 0600);
  if (fd >= 0) {
    const bool recorded = recordUnfinished(parent, leaf);
    r = fill(fd, content, attributes);
    if (r.status != RESTORE_OK) (void)::unlinkat(parent, leaf, 0);
    clearUnfinished(recorded, parent);
    return r;
  }
  if (errno != EEXIST) return fromErrno();
  if (!overwrite_) return RestoreResult{RESTORE_EXISTS, 0};
  // Something stands there and is to be replaced: made beside it first.
  char temp[64];
  nextTempName(temp);
  fd = ::openat(parent, temp, NEW_FILE_FLAGS, 0600);
  if (fd < 0) return fromErrno();
  const bool recorded = recordUnfinished(parent, temp);
  r = settle(parent, temp, leaf, fill(fd, content, attributes));
  clearUnfinished(recorded, parent);
  return r;
}

RestoreResult TreeWriter::makeLink(const char* path, const char* target,
                                   const RestoreAttributes& attributes) {
  int parent = -1;
  const char* leaf = nullptr;
  RestoreResult r = walkToParent(path, true, parent, leaf);
  if (r.status != RESTORE_OK) return r;
  char temp[64];
  nextTempName(temp);
  if (::symlinkat(target, parent, temp) != 0) return fromErrno();
  const bool recorded = recordUnfinished(parent, temp);
  if (attributes.ownerSet &&
      ::fchownat(parent, temp, attributes.uid, attributes.gid, AT_SYMLINK_NOFOLLOW) != 0) {
    r = fromErrno();
  }
  if (r.status == RESTORE_OK && attributes.timeSet) {
    struct timespec times[2];
    toTimespec(attributes, times);
    if (::utimensat(parent, temp, times, AT_SYMLINK_NOFOLLOW) != 0) r = fromErrno();
  }
  r = settle(parent, temp, leaf, r);
  clearUnfinished(recorded, parent);
  return r;
}

RestoreResult TreeWriter::finishDirectory(const char* path, const RestoreAttributes& attributes) {
  int parent = -1;
  const char* leaf = nullptr;
  RestoreResult r = walkToParent(path, false, parent, leaf);
  if (r.status != RESTORE_OK) return r;
  int dir = -1;
  r = openChildDirectory(parent, leaf, false, dir);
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
