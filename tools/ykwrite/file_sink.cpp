// file_sink.cpp: an ArchiveSink over a temporary file that is renamed into place at the end.
#include "ykwrite/file_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ykdec::tools {
namespace {

// The temporary file in progress, for the signal handler, which may touch neither a
// std::string nor the heap. One sink at a time registers here.
char pendingPath[4096];
volatile std::sig_atomic_t pending = 0;

extern "C" void removePendingAndRaise(int signal) {
  if (pending != 0) ::unlink(pendingPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

/// An interrupted run removes its temporary file before it ends, so that no partial
/// archive stays behind.
void registerPending(const std::string& path) {
  static const bool installed = [] {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removePendingAndRaise);
    return true;
  }();
  (void)installed;
  if (path.size() >= sizeof pendingPath) return;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  pending = 1;
}

}  // namespace

TempFileSink::~TempFileSink() { abandon(); }

bool TempFileSink::fail(const std::string& what) {
  if (error_.empty()) error_ = what + ": " + std::strerror(errno);
  return false;
}

bool TempFileSink::open(const std::string& target) {
  target_ = target;
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  std::string pattern = dir + (slash == std::string::npos ? "/" : "") + ".ykwrite-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // A signal that comes while the file is created waits until the handler knows its name.
  sigset_t interrupts;
  sigset_t previous;
  sigemptyset(&interrupts);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
  sigprocmask(SIG_BLOCK, &interrupts, &previous);
  const int fd = ::mkstemp(name.data());
  if (fd >= 0) {
    tempPath_ = name.data();
    registerPending(tempPath_);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return fail("cannot create a file beside " + target);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    fail("cannot write " + tempPath_);
    ::close(fd);
    pending = 0;
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    return false;
  }
  return true;
}

bool TempFileSink::append(const uint8_t* data, size_t size) {
  if (file_ == nullptr) return false;
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) return fail("cannot write " + target_);
  size_ += size;
  return true;
}

bool TempFileSink::rewrite(uint64_t offset, const uint8_t* data, size_t size) {
  if (file_ == nullptr || offset > size_ || size > size_ - offset) return false;
  if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 ||
      std::fwrite(data, 1, size, file_) != size ||
      ::fseeko(file_, static_cast<off_t>(size_), SEEK_SET) != 0) {
    return fail("cannot write " + target_);
  }
  return true;
}

bool TempFileSink::commit() {
  if (file_ == nullptr) return false;
  // mkstemp creates the file for its owner only; give it the mode a newly created file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool flushed = std::fflush(file_) == 0 && ::fchmod(::fileno(file_), 0666 & ~mask) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    fail("cannot write " + target_);
    abandon();
    return false;
  }
  if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    fail("cannot create " + target_);
    abandon();
    return false;
  }
  pending = 0;
  tempPath_.clear();
  return true;
}

void TempFileSink::abandon() {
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

}  // namespace ykdec::tools
