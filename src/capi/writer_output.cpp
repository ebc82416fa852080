// writer_output.cpp: the temporary file, the descriptor and the callbacks a writer writes to.
#include "capi/writer_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "writer/temporary_file.h"

namespace ykdec::capi {
namespace {

// Appended bytes are gathered into writes of this size.
constexpr size_t WRITE_BUFFER_SIZE = size_t{1} << 20;

std::string withReason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

// Keeps the first failure only, since later ones are often its consequences. The constant false
// lets callers write `return fail(...)`.
bool WriterOutput::fail(int code, int sysErrno, std::string message) {
  if (failure_.code == YK_OK) failure_ = {code, sysErrno, std::move(message)};
  return false;
}

// `position` counts from the archive's first byte: with base_ 100, position 32 lands at file
// offset 132. The loop is needed because pwrite may write fewer bytes than asked.
bool DescriptorOutput::writeAt(uint64_t position, const uint8_t* data, size_t size) {
  while (size != 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(base_ + position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(YK_E_WRITE, errno, withReason("cannot write " + shownName_, errno));
    data += n;
    size -= static_cast<size_t>(n);
    position += static_cast<uint64_t>(n);
  }
  return true;
}

bool DescriptorOutput::flush() {
  // size_ already includes the buffered bytes, so with size_ 1,500,000 and 500,000 buffered, the
  // buffer belongs at 1,000,000.
  const uint64_t start = size_ - buffer_.size();
  const bool written = writeAt(start, buffer_.data(), buffer_.size());
  buffer_.clear();
  return written;
}

bool DescriptorOutput::append(const uint8_t* data, size_t size) {
  if (failure().code != YK_OK) return false;
  // An exact fill stays buffered: 1,000,000 bytes held plus 48,576 make 1,048,576, and one byte
  // more flushes first.
  if (buffer_.size() + size > WRITE_BUFFER_SIZE) {
    if (!flush()) return false;
    // The flush above has emptied the buffer, so writing past it keeps the bytes in order.
    if (size >= WRITE_BUFFER_SIZE) {  // a large piece goes out directly
      const uint64_t start = size_;
      size_ += size;
      return writeAt(start, data, size);
    }
  }
  buffer_.insert(buffer_.end(), data, data + size);
  size_ += size;
  return true;
}

bool DescriptorOutput::commit() {
  if (!flush()) return false;
  // pwrite leaves the offset alone; the caller's descriptor ends up after the archive.
  if (::lseek(fd_, static_cast<off_t>(base_ + size_), SEEK_SET) < 0) {
    return fail(YK_E_WRITE, errno, withReason("cannot write " + shownName_, errno));
  }
  return true;
}

bool DescriptorOutput::rewrite(uint64_t offset, const uint8_t* data, size_t size) {
  // Only bytes already appended can be replaced. Subtracting, rather than adding offset and size,
  // cannot overflow.
  if (offset > size_ || size > size_ - offset) return false;
  // The range may still be in the buffer; without flushing first, a later flush would put the old
  // bytes back over the new ones.
  return flush() && writeAt(offset, data, size);
}

std::vector<inputs::FileId> DescriptorOutput::ownFiles() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return {};
  return {inputs::FileId{info.st_dev, info.st_ino}};
}

int TemporaryFileOutput::create(const std::string& target, bool noReplace,
                                TemporaryFileOutput** out, OutputFailure& failure) {
  // stat follows links, so a link to a directory is refused as a directory. The target may still
  // appear after this check, which is why commit() passes noReplace_ on as well.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      failure = {YK_E_WRITE, EISDIR, target + ": is a directory"};
      return failure.code;
    }
    if (noReplace) {
      failure = {YK_E_EXISTS, EEXIST, target + ": exists"};
      return failure.code;
    }
  }
  std::string name = tools::temporaryBeside(target);
  const int fd = tools::createTemporary(name);
  if (fd < 0) {
    // Saved before the strings are built, as their allocations may change errno.
    const int error = errno;
    failure = {YK_E_WRITE, error, withReason("cannot create a file beside " + target, error)};
    return failure.code;
  }
  try {
    *out = new TemporaryFileOutput(fd, target, name, noReplace);
  } catch (...) {
    ::close(fd);
    ::unlink(name.c_str());
    // No object owns the descriptor and the file until the constructor succeeds, so both are
    // released here.
    throw;
  }
  return YK_OK;
}

bool TemporaryFileOutput::commit() {
  if (!flush()) return false;
  // fsync comes before the rename, so the target's name is not given to data that has yet to reach
  // the disk.
  if (!tools::giveNewFileMode(fd_) || ::fsync(fd_) != 0) {
    return fail(YK_E_WRITE, errno, withReason("cannot write " + target_, errno));
  }
  const int closed = ::close(fd_);
  // Cleared even when close failed, so that abandon() cannot close a number since reused.
  fd_ = -1;
  if (closed != 0) return fail(YK_E_WRITE, errno, withReason("cannot write " + target_, errno));
  if (!tools::placeTemporary(tempPath_, target_, noReplace_)) {
    const int error = errno;
    return fail(noReplace_ && error == EEXIST ? YK_E_EXISTS : YK_E_WRITE, error,
                withReason("cannot create " + target_, error));
  }
  // From here the destructor's abandon() has nothing to remove.
  tempPath_.clear();
  tools::syncDirectoryOf(target_);
  return true;
}

void TemporaryFileOutput::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

std::vector<inputs::FileId> TemporaryFileOutput::ownFiles() const {
  std::vector<inputs::FileId> files = DescriptorOutput::ownFiles();
  struct stat info {};
  // A file already at the target counts too, since commit() may replace it.
  if (::stat(target_.c_str(), &info) == 0) files.push_back({info.st_dev, info.st_ino});
  return files;
}

CallbackOutput::~CallbackOutput() {
  if (io_.close != nullptr) io_.close(io_.user);
}

bool CallbackOutput::moveTo(uint64_t position) {
  if (position == position_) return true;
  const int rc = io_.seek(io_.user, position);
  if (rc != 0) return fail(rc, 0, "the seek callback failed");
  position_ = position;
  return true;
}

bool CallbackOutput::write(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  const int rc = io_.write(io_.user, data, size);
  if (rc != 0) return fail(rc, 0, "the write callback failed");
  position_ += size;
  return true;
}

bool CallbackOutput::append(const uint8_t* data, size_t size) {
  // A rewrite leaves the position elsewhere: after 1,000 bytes and a 32-byte rewrite at 0,
  // position_ is 32 and moveTo seeks back to 1,000. Consecutive appends need no seek.
  if (failure().code != YK_OK || !moveTo(size_) || !write(data, size)) return false;
  size_ += size;
  return true;
}

bool CallbackOutput::commit() { return moveTo(size_); }

bool CallbackOutput::rewrite(uint64_t offset, const uint8_t* data, size_t size) {
  if (offset > size_ || size > size_ - offset) return false;
  return failure().code == YK_OK && moveTo(offset) && write(data, size);
}

}  // namespace ykdec::capi
