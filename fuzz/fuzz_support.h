// fuzz_support.h: the checks that every fuzz target shares.
//
// The targets use the tests' doubles (support/memory_in_stream.h,
// support/test_allocators.h); capForFuzzing() sets a tracking allocator's
// live-byte cap, so that hostile sizes end as RES_NO_MEMORY instead of
// exhausting the machine. FUZZ_ASSERT stays on whatever NDEBUG says.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "io/result_code.h"
#include "support/test_allocators.h"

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

/// Sets the harness's live-byte cap on a tracking allocator.
inline void capForFuzzing(test::TrackingAllocator& allocator) {
  allocator.capLiveBytes(FUZZ_MEMORY_CAP);
}

}  // namespace ykdec::fuzz
