// piece_input.h: the RCM targets' input, which hands a stream out in pieces of a fixed
// size, each at the end of a heap buffer, so that reading beyond a piece runs into the
// sanitizer's red zone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/range_decoder.h"

namespace ykdec::fuzz {

class PieceInput final : public RcmInput {
 public:
  PieceInput(const uint8_t* data, size_t size, uint32_t piece)
      : data_(data),
        size_(size),
        piece_(std::max<uint32_t>(piece, 1)),
        buffer_(new uint8_t[piece_]) {}

  ResultCode read(const uint8_t** buf, uint32_t* size) override {
    const size_t n = std::min<size_t>(piece_, size_ - pos_);
    uint8_t* at = buffer_.get() + (piece_ - n);
    if (n != 0) std::memcpy(at, data_ + pos_, n);
    pos_ += n;
    *buf = at;
    *size = static_cast<uint32_t>(n);
    lastPiece_ = at;
    lastSize_ = n;
    return RES_OK;
  }

  /// Input bytes consumed, given the decoder's final position in the last piece.
  size_t consumed(const uint8_t* inPos) const {
    return pos_ - lastSize_ + static_cast<size_t>(inPos - lastPiece_);
  }
  bool inLastPiece(const uint8_t* p) const {
    return p >= lastPiece_ && p <= lastPiece_ + lastSize_;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t piece_;
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* lastPiece_ = nullptr;
  size_t lastSize_ = 0;
};

}  // namespace ykdec::fuzz
