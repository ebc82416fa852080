// fuzz_capi.cpp: whole archives through the C interface's memory opening: every call
// returns a known code, entry information is consistent, every extracted entry has its
// stated size, and closing the handle returns every block to the caller's allocator.
//
// Input: byte 0 is the mode, the rest the archive; mode bit 0 rewrites both header CRCs
// over the mutated bytes first (as in fuzz_archive), so mutations reach the readers.
#include <ykdec.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace {

bool knownCode(int rc) {
  return ykdec::fuzz::isKnownResult(rc) || rc == YK_E_BUFFER_TOO_SMALL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ykdec::test::TrackingAllocator;
  if (size < 1) return 0;
  std::vector<uint8_t> archive(data + 1, data + size);
  if (data[0] & 1) ykdec::tools::recomputeArchiveCrcs(archive);

  TrackingAllocator tracker;
  ykdec::fuzz::capForFuzzing(tracker);
  const yk_allocator allocator{
      [](void* user, size_t n) -> void* {
        return static_cast<TrackingAllocator*>(user)->alloc(static_cast<uint32_t>(n));
      },
      [](void* user, void* block) { static_cast<TrackingAllocator*>(user)->free(block); },
      &tracker};

  yk_archive* handle = nullptr;
  const int opened = yk_open_memory(archive.data(), archive.size(), &allocator, &handle);
  FUZZ_ASSERT(knownCode(opened), "yk_open_memory returned an unknown code");
  FUZZ_ASSERT((opened == YK_OK) == (handle != nullptr), "handle and code disagree");
  if (handle != nullptr) {
    std::vector<uint8_t> buffer;
    const uint32_t count = yk_entry_count(handle);
    for (uint32_t i = 0; i < count; ++i) {
      yk_entry_info info;
      FUZZ_ASSERT(yk_entry(handle, i, &info) == YK_OK, "yk_entry failed on a valid index");
      FUZZ_ASSERT(info.name != nullptr, "an entry without a name string");
      (void)std::strlen(info.name);
      FUZZ_ASSERT(info.kind != YK_KIND_DIRECTORY || info.size == 0, "a directory with data");
      // A hostile size is not allocated here: the cap of the caller's allocator is
      // what the library's own buffers meet.
      if (info.size > (1u << 24)) continue;
      buffer.resize(static_cast<size_t>(info.size));
      size_t got = 0;
      const int rc = yk_extract(handle, i, buffer.data(), buffer.size(), &got);
      FUZZ_ASSERT(knownCode(rc), "yk_extract returned an unknown code");
      FUZZ_ASSERT(rc != YK_OK || got == info.size, "an extracted entry of another size");
    }
    const int tested = yk_test_all(handle);
    FUZZ_ASSERT(knownCode(tested), "yk_test_all returned an unknown code");
    yk_error_info detail;
    FUZZ_ASSERT(tested == YK_OK || yk_last_error(handle, &detail) == tested,
                "the last error is not the failure");
    yk_close(handle);
  }
  FUZZ_ASSERT(tracker.liveBlocks() == 0, "memory left after yk_close");
  FUZZ_ASSERT(tracker.badFrees() == 0, "foreign block freed");
  return 0;
}
