// fuzz_support.cpp: the in-memory stream and the capped allocator.
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

#include "io/file_in_stream.h"

namespace ykdec::fuzz {

// A pieceLimit of 0 becomes 1, so read() still advances, and the upper bound keeps each piece
// within the buffer.
FuzzInStream::FuzzInStream(const uint8_t* data, size_t size, uint32_t pieceLimit)
    : data_(data),
      size_(size),
      pieceLimit_(std::clamp<uint32_t>(pieceLimit, 1, READ_CHUNK_SIZE)),
      buffer_(new uint8_t[READ_CHUNK_SIZE]) {}

FuzzInStream::~FuzzInStream() { delete[] buffer_; }

ResultCode FuzzInStream::read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) {
  ++reads_;
  uint64_t n = std::min<uint64_t>(maxSize, pieceLimit_);
  // A position at or past the end yields zero bytes with RES_OK. Testing it first keeps size_ -
  // pos_ from wrapping after seek() has gone beyond the data.
  n = pos_ >= size_ ? 0 : std::min<uint64_t>(n, size_ - pos_);
  // The piece ends where the buffer ends: one byte more is out of bounds.
  uint8_t* piece = buffer_ + (READ_CHUNK_SIZE - n);
  if (n != 0) std::memcpy(piece, data_ + pos_, n);
  pos_ += n;
  *buf = piece;
  if (got != nullptr) *got = static_cast<uint32_t>(n);
  return RES_OK;
}

ResultCode FuzzInStream::seek(uint32_t pos) {
  if (pos >= 0x80000000u) return RES_FAIL;
  pos_ = pos;
  return RES_OK;
}

CappedAllocator::~CappedAllocator() {
  for (auto& [block, size] : live_) std::free(block);
}

void* CappedAllocator::alloc(uint32_t size) {
  if (size == 0) return nullptr;
  ++allocations_;
  // With failFrom_ at 3, the third nonzero request and each later one is refused; zero-size
  // requests return before they are counted.
  if ((failFrom_ != 0 && allocations_ >= failFrom_) || liveBytes_ + size > cap_) {
    refused_ = true;
    return nullptr;
  }
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  live_[block] = size;
  liveBytes_ += size;
  return block;
}

void CappedAllocator::free(void* block) {
  if (block == nullptr) return;
  auto it = live_.find(block);
  // A block missing from live_ is only counted, not passed to std::free, so the run goes on and
  // badFrees_ can be checked.
  if (it == live_.end()) {
    ++badFrees_;
    return;
  }
  liveBytes_ -= it->second;
  live_.erase(it);
  std::free(block);
}

}  // namespace ykdec::fuzz
