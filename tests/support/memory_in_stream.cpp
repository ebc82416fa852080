// memory_in_stream.cpp: the in-memory test stream.
#include "support/memory_in_stream.h"

#include <algorithm>

namespace ykdec::test {

ResultCode MemoryInStream::read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) {
  if (reads_ >= failAfter_) return failCode_;
  ++reads_;
  uint64_t n = std::min<uint64_t>(maxSize, pieceLimit_);
  n = pos_ >= bytes_.size() ? 0 : std::min<uint64_t>(n, bytes_.size() - pos_);
  // Each piece gets a buffer of exactly its size, so that the sanitizers
  // catch a caller reading beyond what it was given.
  const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(pos_, bytes_.size()));
  piece_ = std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(n));
  pos_ += n;
  bytesRead_ += n;
  *buf = piece_.data();
  if (got != nullptr) *got = static_cast<uint32_t>(n);
  return RES_OK;
}

ResultCode MemoryInStream::seek(uint32_t pos) {
  ++seeks_;
  if (pos >= 0x80000000u) return RES_FAIL;
  pos_ = pos;
  return RES_OK;
}

}  // namespace ykdec::test
