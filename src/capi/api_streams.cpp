// api_streams.cpp: memory, descriptor and callback input.
#include "capi/api_streams.h"

#include <cerrno>
#include <limits>

#include <unistd.h>

namespace ykdec::capi {

// Lends each read a pointer into memory the stream already has, so the reader gets no copy.
// MemoryStream points straight into the bytes it was given; BufferedStream points into its
// read-ahead buffer and asks the derived class's fill for more once the position leaves it.
// Seeking only moves pos_, so a position past the end shows up at the next read, not at the seek.
ResultCode MemoryStream::read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) {
  const uint64_t left = pos_ < size_ ? size_ - pos_ : 0;
  const uint32_t n = left < maxSize ? static_cast<uint32_t>(left) : maxSize;
  *buf = data_ + (n != 0 ? pos_ : 0);
  pos_ += n;
  if (got != nullptr) *got = n;
  return RES_OK;
}

ResultCode MemoryStream::seek64(uint64_t pos) {
  if (pos > POSITION_MAX) return RES_FAIL;
  pos_ = pos;
  return RES_OK;
}

ResultCode BufferedStream::read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) {
  if (got != nullptr) *got = 0;
  *buf = buffer_;
  if (pos_ < bufferStart_ || pos_ >= bufferStart_ + bufferLength_) {
    bufferStart_ = pos_;
    // Emptied before fill, which may fail after overwriting part of the buffer; with the old
    // length kept, a later read would serve those bytes as good ones.
    bufferLength_ = 0;
    uint32_t filled = 0;
    YK_RETURN_IF_ERROR(fill(pos_, buffer_, READ_AHEAD_SIZE, filled));
    if (filled > READ_AHEAD_SIZE) return RES_FAIL;
    bufferLength_ = filled;
  }
  const uint64_t left = bufferStart_ + bufferLength_ - pos_;
  // A read stops at the end of the buffered bytes: with 100 left, a request for 4096 gets 100 and
  // the next call refills.
  const uint32_t n = left < maxSize ? static_cast<uint32_t>(left) : maxSize;
  *buf = buffer_ + (pos_ - bufferStart_);
  pos_ += n;
  if (got != nullptr) *got = n;
  return RES_OK;
}

ResultCode BufferedStream::seek64(uint64_t pos) {
  if (pos > POSITION_MAX) return RES_FAIL;
  pos_ = pos;
  return RES_OK;
}

FdStream::~FdStream() {
  if (owned_) ::close(fd_);
}

ResultCode FdStream::fill(uint64_t position, uint8_t* dest, uint32_t capacity, uint32_t& got) {
  got = 0;
  // Where off_t is 32 bits, farther positions cannot be read.
  if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return RES_FAIL;
  for (;;) {
    // pread leaves the descriptor's own offset alone, which matters for a descriptor the caller
    // still owns.
    const ssize_t n = ::pread(fd_, dest, capacity, static_cast<off_t>(position));
    if (n >= 0) {
      got = static_cast<uint32_t>(n);
      return RES_OK;
    }
    if (errno != EINTR) return RES_FAIL;
  }
}

ResultCode CallbackStream::fill(uint64_t position, uint8_t* dest, uint32_t capacity,
                                uint32_t& got) {
  got = 0;
  if (position != calleePosition_) {
    // Unknown until the seek succeeds, so that a failure makes the next fill seek again.
    calleePosition_ = UINT64_MAX;
    if (const int rc = io_.seek(io_.user, position); rc != 0) {
      if (callbackFailure == 0) callbackFailure = rc;
      return RES_FAIL;
    }
    calleePosition_ = position;
  }
  size_t n = 0;
  if (const int rc = io_.read(io_.user, dest, capacity, &n); rc != 0) {
    calleePosition_ = UINT64_MAX;
    if (callbackFailure == 0) callbackFailure = rc;
    return RES_FAIL;
  }
  // More than was asked for breaks the callback's contract.
  if (n > capacity) return RES_FAIL;
  got = static_cast<uint32_t>(n);
  // Sequential fills need no seek: after 262144 bytes from position 0, a fill at 262144 goes
  // straight to read.
  calleePosition_ = position + n;
  return RES_OK;
}

}  // namespace ykdec::capi
