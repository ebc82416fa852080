// archive_input.cpp: opening the ARCHIVE operand, the copy of a stream to an unnamed
// temporary file, and the positioned reads.
#include "yk/read/archive_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

namespace ykdec::tools::yk {
namespace {

/// The folder for temporary files: $TMPDIR when set, else /tmp.
std::string temporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != 0 ? dir : "/tmp";
}

/// A new file open for reading and writing that no name leads to: O_TMPFILE where the
/// file system has it, else a fresh name removed at once.
int unnamedTemporaryFile() {
  const std::string dir = temporaryFolder();
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  std::string name = dir + "/yk-input-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) (void)::unlink(name.c_str());
  return named;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ArchiveInput::~ArchiveInput() {
  if (fd_ >= 0) (void)::close(fd_);
}

ArchiveInput::Result ArchiveInput::open(const std::string& operand) {
  const bool standardInput = operand == "-";
  const int fd = standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                               : ::open(operand.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error_ = errno;
    if (fd >= 0) (void)::close(fd);
    return Result::cannotOpen;
  }
  if (S_ISDIR(st.st_mode)) {
    (void)::close(fd);
    return Result::isDirectory;
  }
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    fd_ = fd;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    return Result::ok;
  }
  const Result spooled = spool(fd);
  (void)::close(fd);
  return spooled;
}

ArchiveInput::Result ArchiveInput::spool(int from) {
  const int to = unnamedTemporaryFile();
  if (to < 0) {
    error_ = errno;
    return Result::cannotSpool;
  }
  static constexpr size_t PIECE = 256 * 1024;
  char* piece = new (std::nothrow) char[PIECE];
  bool ok = piece != nullptr;
  if (!ok) errno = ENOMEM;
  while (ok) {
    const ssize_t n = ::read(from, piece, PIECE);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = writeAll(to, piece, static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  delete[] piece;
  if (!ok) {
    error_ = errno;
    (void)::close(to);
    return Result::cannotSpool;
  }
  fd_ = to;
  return Result::ok;
}

ResultCode ArchiveStream::read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) {
  const uint32_t want = maxSize < BUFFER_SIZE ? maxSize : BUFFER_SIZE;
  ssize_t n = 0;
  do {
    n = ::pread(fd_, buffer_, want, static_cast<off_t>(position_));
  } while (n < 0 && errno == EINTR);
  // As with any file stream, a failed read shows only as a short count; the reason is
  // kept for the message.
  if (n < 0) {
    if (readError_ == 0) readError_ = errno;
    n = 0;
  }
  position_ += static_cast<uint64_t>(n);
  *buf = buffer_;
  if (got != nullptr) *got = static_cast<uint32_t>(n);
  return RES_OK;
}

ResultCode ArchiveStream::seek(uint32_t pos) { return seek64(pos); }

ResultCode ArchiveStream::seek64(uint64_t pos) {
  // Where off_t is 32 bits, farther positions cannot be reached.
  if (pos > POSITION_MAX || pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return RES_FAIL;
  position_ = pos;
  return RES_OK;
}

InStream* ArchiveStreamSource::openStream() { return new (std::nothrow) ArchiveStream(fd_); }

void ArchiveStreamSource::closeStream(InStream* stream) {
  delete static_cast<ArchiveStream*>(stream);
}

}  // namespace ykdec::tools::yk
