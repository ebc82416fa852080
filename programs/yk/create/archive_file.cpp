// archive_file.cpp: the temporary archive file, renamed into place at the end.
#include "yk/create/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

constexpr unsigned char SIGNATURE[6] = {0x59, 0x6B, 0xBC, 0xAF, 0x27, 0x1C};

// The temporary file in progress, for the signal handler, which may touch neither a
// std::string nor the heap. One sink at a time registers here.
char pendingPath[4096];
volatile std::sig_atomic_t pending = 0;

extern "C" void removePendingAndRaise(int signal) {
  if (pending != 0) ::unlink(pendingPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

/// Names the file the signal handlers remove; installs them on first use.
void registerPending(const std::string& path) {
  static const bool installed = [] {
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
  target_ = target;
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
  std::string pattern = dir + ".yk-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // The signals wait while the file comes into being and its name is registered, so that
  // none can leave it behind.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal);
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  const int fd = ::mkstemp(name.data());
  const int createError = errno;
  if (fd >= 0) {
    tempPath_ = name.data();
    registerPending(tempPath_);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    errno = createError;
    return fail("cannot create a file beside " + displayPath(target));
  }
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    fail("cannot write " + displayPath(tempPath_));
    ::close(fd);
    abandon();
    return false;
  }
  return true;
}

bool TempArchiveSink::append(const uint8_t* data, size_t size) {
  if (file_ == nullptr) return false;
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
    return fail("cannot write " + displayPath(target_));
  }
  size_ += size;
  return true;
}

bool TempArchiveSink::rewrite(uint64_t offset, const uint8_t* data, size_t size) {
  if (file_ == nullptr || offset > size_ || size > size_ - offset) return false;
  if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 ||
      std::fwrite(data, 1, size, file_) != size ||
      ::fseeko(file_, static_cast<off_t>(size_), SEEK_SET) != 0) {
    return fail("cannot write " + displayPath(target_));
  }
  return true;
}

bool TempArchiveSink::commit() {
  if (file_ == nullptr) return false;
  // mkstemp creates the file for its owner only; give it the mode a newly created file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool flushed = std::fflush(file_) == 0 && ::fchmod(::fileno(file_), 0666 & ~mask) == 0;
  if (!flushed) fail("cannot write " + displayPath(target_));
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) fail("cannot write " + displayPath(target_));
  if (!flushed || !closed) {
    abandon();
    return false;
  }
  if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    fail("cannot create " + displayPath(target_));
    abandon();
    return false;
  }
  pending = 0;
  tempPath_.clear();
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
