// fuzz_support.h: the doubles and checks that every fuzz target shares.
//
// FuzzInStream serves the fuzzer's bytes under the same contract as the
// archive file stream: pieces of at most 4096 bytes in a buffer the stream
// owns, a seek to 2^31 or more fails, a seek past the end succeeds and later
// reads give 0 bytes. Each piece is placed at the very end of its heap buffer,
// so that a caller reading one byte beyond what it was given runs into the
// sanitizer's red zone. CappedAllocator counts what is alive and refuses any
// allocation that would raise the live bytes above its cap, so that hostile
// sizes end as RES_NO_MEMORY instead of exhausting the machine. FUZZ_ASSERT
// stays on whatever NDEBUG says.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "io/allocator.h"
#include "io/in_stream.h"
#include "io/result_code.h"

/// Aborts with a message when `cond` is false; never compiled out.
#define FUZZ_ASSERT(cond, msg)                                                           \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: property violated: %s (%s)\n", __FILE__, __LINE__, \
                   msg, #cond);                                                          \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace ykdec::fuzz {

/// Live-byte cap of the harness allocators.
inline constexpr uint64_t FUZZ_MEMORY_CAP = 256ull << 20;

/// True for the codes that an operation of the decoder may return.
[[nodiscard]] inline bool isKnownResult(ResultCode rc) {
  return rc == RES_OK || rc == RES_CORRUPT_DATA || rc == RES_NO_MEMORY ||
         rc == RES_UNSUPPORTED || rc == RES_FAIL || rc == RES_BAD_ARCHIVE;
}

/// In-memory InStream over bytes it does not own, with the file stream's contract.
class FuzzInStream final : public InStream {
 public:
  /// `pieceLimit` (1 to 4096) bounds every piece below the 4096 of the file stream.
  FuzzInStream(const uint8_t* data, size_t size, uint32_t pieceLimit = 4096);
  ~FuzzInStream() override;
  FuzzInStream(const FuzzInStream&) = delete;
  FuzzInStream& operator=(const FuzzInStream&) = delete;

  [[nodiscard]] ResultCode read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) override;
  [[nodiscard]] ResultCode seek(uint32_t pos) override;

  uint64_t readCount() const { return reads_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t pieceLimit_;
  uint64_t pos_ = 0;
  uint64_t reads_ = 0;
  uint8_t* buffer_;
};

/// Heap allocator with a cap on live bytes and counters of what is alive.
class CappedAllocator final : public Allocator {
 public:
  explicit CappedAllocator(uint64_t capBytes = FUZZ_MEMORY_CAP) : cap_(capBytes) {}
  ~CappedAllocator() override;
  CappedAllocator(const CappedAllocator&) = delete;
  CappedAllocator& operator=(const CappedAllocator&) = delete;

  void* alloc(uint32_t size) override;
  void free(void* block) override;

  /// Fail allocation number k (from 1) and every later one; 0 turns it off.
  void failFrom(uint64_t k) { failFrom_ = k; }

  uint64_t liveBlocks() const { return live_.size(); }
  uint64_t liveBytes() const { return liveBytes_; }
  uint64_t allocations() const { return allocations_; }
  uint64_t badFrees() const { return badFrees_; }
  bool refused() const { return refused_; }

 private:
  std::unordered_map<void*, uint32_t> live_;
  uint64_t cap_;
  uint64_t liveBytes_ = 0;
  uint64_t allocations_ = 0;
  uint64_t badFrees_ = 0;
  uint64_t failFrom_ = 0;
  bool refused_ = false;
};

}  // namespace ykdec::fuzz
