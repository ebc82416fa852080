// piece_input.h: RcmInput doubles for the codec tests.
//
// PieceInput serves a byte vector in pieces of a fixed size (each piece in a
// buffer of exactly its size, so the sanitizers catch reads past a piece),
// then empty pieces; it can fail from a given read on with a given code and
// counts reads and bytes handed out. ScriptedInput serves a stated list of
// pieces, an empty one included, to put an empty piece at an exact point.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/range_decoder.h"

namespace ykdec::test {

class PieceInput final : public RcmInput {
 public:
  PieceInput(std::vector<uint8_t> bytes, uint32_t pieceSize)
      : bytes_(std::move(bytes)), pieceSize_(pieceSize) {}

  ResultCode read(const uint8_t** buf, uint32_t* size) override {
    ++reads_;
    if (reads_ >= failFrom_) return failCode_;
    const size_t left = bytes_.size() - pos_;
    const size_t n = left < pieceSize_ ? left : pieceSize_;
    piece_.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    *buf = piece_.data();
    *size = static_cast<uint32_t>(n);
    return RES_OK;
  }

  /// Read number `read` (from 1) and every later one return `code`.
  void failFrom(uint64_t read, ResultCode code) {
    failFrom_ = read;
    failCode_ = code;
  }

  uint64_t reads() const { return reads_; }
  /// Bytes handed out so far.
  size_t served() const { return pos_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> piece_;
  uint32_t pieceSize_;
  size_t pos_ = 0;
  uint64_t reads_ = 0;
  uint64_t failFrom_ = UINT64_MAX;
  ResultCode failCode_ = RES_OK;
};

class ScriptedInput final : public RcmInput {
 public:
  explicit ScriptedInput(std::vector<std::vector<uint8_t>> pieces) : pieces_(std::move(pieces)) {}

  ResultCode read(const uint8_t** buf, uint32_t* size) override {
    current_ = next_ < pieces_.size() ? pieces_[next_] : std::vector<uint8_t>{};
    ++next_;
    *buf = current_.data();
    *size = static_cast<uint32_t>(current_.size());
    return RES_OK;
  }

  size_t reads() const { return next_; }

 private:
  std::vector<std::vector<uint8_t>> pieces_;
  std::vector<uint8_t> current_;
  size_t next_ = 0;
};

}  // namespace ykdec::test
