// far_memory.h: a FarHistory in memory for the codec tests, which checks
// that the decoder keeps bytes in order and reads only what it kept.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/far_history.h"

namespace ykdec::test {

class MemoryFarHistory final : public FarHistory {
 public:
  ResultCode keep(const uint8_t* data, uint32_t size) override {
    if (keepFails_) return RES_NO_MEMORY;
    bytes_.insert(bytes_.end(), data, data + size);
    return RES_OK;
  }

  ResultCode read(uint64_t pos, uint8_t* dst, uint32_t size) override {
    ++reads_;
    if (readFails_) return ResultCode{42};
    if (size == 0 || pos + size > bytes_.size()) {
      ++badReads_;
      return RES_FAIL;
    }
    std::memcpy(dst, bytes_.data() + pos, size);
    return RES_OK;
  }

  void failKeeps() { keepFails_ = true; }
  void failReads() { readFails_ = true; }
  uint64_t reads() const { return reads_; }
  /// Reads of bytes never kept, or of none.
  uint64_t badReads() const { return badReads_; }
  size_t kept() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t reads_ = 0;
  uint64_t badReads_ = 0;
  bool keepFails_ = false;
  bool readFails_ = false;
};

}  // namespace ykdec::test
