// archive_file.cpp: the temporary archive file, renamed into place at the end.
#include "yk/create/archive_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "writer/temporary_file.h"
#include "yk/cli/messages.h"
#include "yk/cli/progress_meter.h"

namespace ykdec::tools::yk {
namespace {

constexpr unsigned char SIGNATURE[6] = {0x59, 0x6B, 0xBC, 0xAF, 0x27, 0x1C};

// The temporary file in progress, for the signal handler, which may touch neither a
// std::string nor the heap. One sink at a time registers here.
char pendingPath[4096];
volatile std::sig_atomic_t pending = 0;
// The thread that draws the progress line. A signal that a packing thread receives is
// passed on to it, so that the line is cleared after the last time it is drawn.
pthread_t mainThread;

extern "C" void removePendingAndRaise(int signal) {
  if (!::pthread_equal(::pthread_self(), mainThread)) {
    ::pthread_kill(mainThread, signal);
    return;
  }
  if (pending != 0) ::unlink(pendingPath);
  ProgressMeter::clearFromSignalHandler();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

/// Names the file the signal handlers remove; installs them on first use.
void registerPending(const std::string& path) {
  static const bool installed = [] {
    mainThread = ::pthread_self();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removePendingAndRaise);
    // Past a file-size limit a write then fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)installed;
  pending = 0;
  if (path.empty() || path.size() >= sizeof pendingPath) return;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  pending = 1;
}

/// The file a chain of symbolic links at `path` ends in (`path` itself when it is none),
/// so that the archive replaces that file and the links stay. A chain that ends at a
/// missing name gives that name: the archive is created there.
bool resolveLinks(std::string path, std::string& resolved) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      resolved = path;
      return true;
    }
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= target.size()) continue;  // it changed meanwhile: again
    target.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    path = target.front() == '/' || slash == std::string::npos ? target
                                                               : path.substr(0, slash + 1) + target;
  }
  errno = ELOOP;
  return false;
}

/// Gives the new file `fd` the owner, group and permission bits of the file at `target`,
/// or those a new file gets when there is none. An owner the process may not give is
/// left, and so are the set-user-ID and set-group-ID bits then.
bool takeOverAttributes(int fd, const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return giveNewFileMode(fd);
  mode_t mode = old.st_mode & 07777;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM) return false;
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) return false;
  }
  return ::fchmod(fd, mode) == 0;
}

bool startsWithSignature(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[sizeof SIGNATURE] = {};
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, SIGNATURE, sizeof head) == 0;
}

}  // namespace

std::optional<std::string> checkTarget(const std::string& target, bool force,
                                       std::optional<FileId>& existing) {
  existing.reset();
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return displayPath(target) + ": " + std::strerror(errno);
  }
  existing = FileId{info.st_dev, info.st_ino};
  if (S_ISDIR(info.st_mode)) return displayPath(target) + ": is a directory";
  if (!force && (!S_ISREG(info.st_mode) || !startsWithSignature(target))) {
    return displayPath(target) + ": exists and is not a Yk archive; --force replaces it";
  }
  return std::nullopt;
}

TempArchiveSink::~TempArchiveSink() { abandon(); }

bool TempArchiveSink::fail(const std::string& what) {
  if (error_.empty()) error_ = what + ": " + std::strerror(errno);
  return false;
}

bool TempArchiveSink::open(const std::string& target) {
  if (!resolveLinks(target, target_)) {
    return fail(fillText(text::CANNOT_FOLLOW_LINK, {displayPath(target)}));
  }
  return create(temporaryBeside(target_), true, target);
}

bool TempArchiveSink::openUnnamed() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  if (dir.back() != '/') dir += '/';
  return create(dir + ".yk-XXXXXX", false, "-");
}

bool TempArchiveSink::create(const std::string& pattern, bool named, const std::string& shown) {
  std::string name = pattern;
  // The signals wait while the file comes into being and its name is registered (or
  // removed), so that none can leave it behind.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal);
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  const int fd = createTemporary(name);
  const int createError = errno;
  if (fd >= 0 && named) {
    tempPath_ = name;
    registerPending(tempPath_);
  } else {
    registerPending("");  // the handlers still clear the progress line
    if (fd >= 0) ::unlink(name.c_str());
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    errno = createError;
    return fail(named ? fillText(text::CANNOT_CREATE_BESIDE, {displayPath(shown)})
                      : fillText(text::CANNOT_CREATE_TEMPORARY_IN,
                                 {displayPath(pattern.substr(0, pattern.rfind('/')))}));
  }
  file_ = ::fdopen(fd, named ? "wb" : "w+b");
  if (file_ == nullptr) {
    fail(fillText(text::CANNOT_WRITE, {displayPath(named ? tempPath_ : shown)}));
    ::close(fd);
    abandon();
    return false;
  }
  return true;
}

bool TempArchiveSink::append(const uint8_t* data, size_t size) {
  if (file_ == nullptr) return false;
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
    return fail(fillText(text::CANNOT_WRITE, {displayPath(target_)}));
  }
  size_ += size;
  return true;
}

bool TempArchiveSink::rewrite(uint64_t offset, const uint8_t* data, size_t size) {
  if (file_ == nullptr || offset > size_ || size > size_ - offset) return false;
  if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 ||
      std::fwrite(data, 1, size, file_) != size ||
      ::fseeko(file_, static_cast<off_t>(size_), SEEK_SET) != 0) {
    return fail(fillText(text::CANNOT_WRITE, {displayPath(target_)}));
  }
  return true;
}

bool TempArchiveSink::commit() {
  if (file_ == nullptr) return false;
  // On the disk before it takes the name: a crash after the rename must not find a name
  // whose blocks were never written.
  const int fd = ::fileno(file_);
  const bool flushed =
      std::fflush(file_) == 0 && takeOverAttributes(fd, target_) && ::fsync(fd) == 0;
  if (!flushed) fail(fillText(text::CANNOT_WRITE, {displayPath(target_)}));
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) fail(fillText(text::CANNOT_WRITE, {displayPath(target_)}));
  if (!flushed || !closed) {
    abandon();
    return false;
  }
  if (!placeTemporary(tempPath_, target_, false)) {
    fail(fillText(text::CANNOT_CREATE, {displayPath(target_)}));
    abandon();
    return false;
  }
  pending = 0;
  tempPath_.clear();
  syncDirectoryOf(target_);
  return true;
}

bool TempArchiveSink::copyTo(int fd) {
  if (file_ == nullptr) return false;
  if (std::fflush(file_) != 0) return fail(text::CANNOT_WRITE_TEMPORARY);
  const int from = ::fileno(file_);
  std::vector<uint8_t> buffer(1u << 20);
  uint64_t offset = 0;
  while (offset < size_) {
    const ssize_t got = ::pread(
        from, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - offset)),
        static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return fail(text::CANNOT_READ_TEMPORARY);
    }
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t n = ::write(fd, buffer.data() + sent, static_cast<size_t>(got - sent));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(text::CANNOT_WRITE_STDOUT);
      sent += n;
    }
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

void TempArchiveSink::abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!tempPath_.empty()) {
    pending = 0;
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

}  // namespace ykdec::tools::yk
