// api_streams.h: the library's InStream over the three kinds of input the C
// interface opens: bytes in memory, a file descriptor, the caller's callbacks.
//
// Positions are 64-bit: seek64 takes any position up to 2^63 - 1 (what a
// file offset can hold) and seek is served through it. The descriptor and
// callback streams read ahead into one buffer from the handle's allocator. A failing callback's own value is kept in
// `callbackFailure`: the library sees RES_FAIL (and may map it on the way
// up), and the interface returns the kept value instead. The callbacks'
// close is the handle's business: a failed open leaves the input to its owner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capi/ykdec.h"
#include "io/allocator.h"
#include "io/in_stream.h"

namespace ykdec::capi {

// A header of 200,000 names is about 12 MB, read through this buffer: in
// 64 KiB reads the descriptor stream listed such an archive about 12% slower
// than the library's own file stream; from 256 KiB on the two are level.
inline constexpr uint32_t READ_AHEAD_SIZE = 256 * 1024;

class ApiStream : public InStream {
 public:
  [[nodiscard]] ResultCode seek(uint32_t pos) final { return seek64(pos); }

  /// The first non-zero value a callback returned since the last clear.
  int callbackFailure = 0;
};

class MemoryStream final : public ApiStream {
 public:
  MemoryStream(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  [[nodiscard]] ResultCode read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) override;
  [[nodiscard]] ResultCode seek64(uint64_t pos) override;

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t pos_ = 0;
};

/// Reads ahead in pieces of READ_AHEAD_SIZE; `fill` gets the bytes at a position.
class BufferedStream : public ApiStream {
 public:
  /// `buffer` holds READ_AHEAD_SIZE bytes from `owner`, which gets it back
  /// when the stream ends.
  BufferedStream(uint8_t* buffer, Allocator& owner) : buffer_(buffer), owner_(owner) {}
  ~BufferedStream() override { owner_.free(buffer_); }

  [[nodiscard]] ResultCode read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) override;
  [[nodiscard]] ResultCode seek64(uint64_t pos) override;

 protected:
  [[nodiscard]] virtual ResultCode fill(uint64_t position, uint8_t* dest, uint32_t capacity,
                                        uint32_t& got) = 0;

 private:
  uint8_t* buffer_;
  Allocator& owner_;
  uint64_t bufferStart_ = 0;
  uint32_t bufferLength_ = 0;
  uint64_t pos_ = 0;
};

class FdStream final : public BufferedStream {
 public:
  /// With `owned` the descriptor is closed with the stream.
  FdStream(int fd, bool owned, uint8_t* buffer, Allocator& owner)
      : BufferedStream(buffer, owner), fd_(fd), owned_(owned) {}
  ~FdStream() override;

 protected:
  [[nodiscard]] ResultCode fill(uint64_t position, uint8_t* dest, uint32_t capacity,
                                uint32_t& got) override;

 private:
  int fd_;
  bool owned_;
};

class CallbackStream final : public BufferedStream {
 public:
  CallbackStream(const yk_io& io, uint8_t* buffer, Allocator& owner)
      : BufferedStream(buffer, owner), io_(io) {}

 protected:
  [[nodiscard]] ResultCode fill(uint64_t position, uint8_t* dest, uint32_t capacity,
                                uint32_t& got) override;

 private:
  yk_io io_;
  // Where the callee's next read starts, as far as this stream knows; a
  // position no read has reached yet forces a seek first.
  uint64_t calleePosition_ = UINT64_MAX;
};

}  // namespace ykdec::capi
