// fuzz_capi.cpp: whole archives through the C interface's memory opening: every call
// returns a known code, entry information is consistent, every extracted entry has its
// stated size, and closing the handle returns every block to the caller's allocator.
//
// Input: byte 0 is the mode, the rest the archive; mode bit 0 rewrites both header CRCs
// over the mutated bytes first (as in fuzz_archive), so mutations reach the readers.
#include <ykdec.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "read_back.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ykdec::test::TrackingAllocator;
  if (size < 1) return 0;
  std::vector<uint8_t> archive(data + 1, data + size);
  if (data[0] & 1) ykdec::tools::recomputeArchiveCrcs(archive);

  TrackingAllocator tracker;
  ykdec::fuzz::capForFuzzing(tracker);
  const yk_allocator allocator = ykdec::fuzz::trackingAllocator(tracker);

  yk_archive* handle = nullptr;
  const int opened = yk_open_memory(archive.data(), archive.size(), &allocator, &handle);
  FUZZ_ASSERT(ykdec::fuzz::isKnownCapiCode(opened), "yk_open_memory returned an unknown code");
  FUZZ_ASSERT((opened == YK_OK) == (handle != nullptr), "handle and code disagree");
  if (handle != nullptr) {
    ykdec::fuzz::readBack(handle, [](const ykdec::fuzz::ReadBackEntry&) {});
    const int tested = yk_test_all(handle);
    FUZZ_ASSERT(ykdec::fuzz::isKnownCapiCode(tested), "yk_test_all returned an unknown code");
    yk_error_info detail;
    FUZZ_ASSERT(tested == YK_OK || yk_last_error(handle, &detail) == tested,
                "the last error is not the failure");
    yk_close(handle);
  }
  FUZZ_ASSERT(tracker.liveBlocks() == 0, "memory left after yk_close");
  FUZZ_ASSERT(tracker.badFrees() == 0, "foreign block freed");
  return 0;
}
