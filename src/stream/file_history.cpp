// file_history.cpp: the temporary-file and output-file far histories.
#include "stream/file_history.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace ykdec {
namespace {

// pread until `size` bytes are had; an early end of the file is a failure.
ResultCode readFully(int fd, uint64_t pos, uint8_t* dst, uint32_t size) {
  while (size != 0) {
    const ssize_t got = ::pread(fd, dst, size, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    YK_FAIL_IF(got <= 0, RES_FAIL);
    dst += got;
    pos += static_cast<uint64_t>(got);
    size -= static_cast<uint32_t>(got);
  }
  return RES_OK;
}

}  // namespace

TempFileHistory::~TempFileHistory() {
  if (fd_ >= 0) ::close(fd_);
}

ResultCode TempFileHistory::open(const char* dir) {
  YK_FAIL_IF(fd_ >= 0, RES_FAIL);
  if (dir == nullptr) dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  char path[PATH_MAX];
  const int length = std::snprintf(path, sizeof path, "%s/yk-history-XXXXXX", dir);
  YK_FAIL_IF(length < 0 || static_cast<size_t>(length) >= sizeof path, RES_FAIL);
  const int fd = ::mkstemp(path);
  YK_FAIL_IF(fd < 0, RES_FAIL);
  // Unlinked at once: the open descriptor keeps the file until it is closed,
  // by the destructor or by the process ending in any way.
  ::unlink(path);
  fd_ = fd;
  size_ = 0;
  return RES_OK;
}

ResultCode TempFileHistory::keep(const uint8_t* data, uint32_t size) {
  YK_FAIL_IF(fd_ < 0, RES_FAIL);
  while (size != 0) {
    const ssize_t put = ::pwrite(fd_, data, size, static_cast<off_t>(size_));
    if (put < 0 && errno == EINTR) continue;
    YK_FAIL_IF(put <= 0, RES_FAIL);
    data += put;
    size_ += static_cast<uint64_t>(put);
    size -= static_cast<uint32_t>(put);
  }
  return RES_OK;
}

ResultCode TempFileHistory::read(uint64_t pos, uint8_t* dst, uint32_t size) {
  YK_FAIL_IF(fd_ < 0 || pos > size_ || size > size_ - pos, RES_FAIL);
  return readFully(fd_, pos, dst, size);
}

ResultCode OutputFileHistory::keep(const uint8_t*, uint32_t) { return RES_OK; }

ResultCode OutputFileHistory::read(uint64_t pos, uint8_t* dst, uint32_t size) {
  return readFully(fd_, offset_ + pos, dst, size);
}

}  // namespace ykdec
