// read_back.h: an archive read back through the C interface, entry by entry, with the
// checks that hold of any archive; the C interface's targets add their own per entry.
//
// fuzz_capi reads whatever the mutator made, fuzz_writer what the writer just wrote;
// both draw their memory from a tracking allocator, so that each can check that every
// block came back.
#pragma once

#include <ykdec.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "support/test_allocators.h"

namespace ykdec::fuzz {

/// Entries larger than this are not extracted: a hostile size is not allocated by the
/// target, and the cap of the caller's allocator is what the library's own buffers meet.
inline constexpr uint64_t READ_BACK_MAX_ENTRY = uint64_t{1} << 24;

/// True for the codes that a reading call of the C interface may return.
[[nodiscard]] inline bool isKnownCapiCode(int rc) {
  return isKnownResult(rc) || rc == YK_E_BUFFER_TOO_SMALL;
}

/// The caller's allocator of the C interface, over `tracker`.
[[nodiscard]] inline yk_allocator trackingAllocator(test::TrackingAllocator& tracker) {
  return yk_allocator{
      [](void* user, size_t n) -> void* {
        return static_cast<test::TrackingAllocator*>(user)->alloc(static_cast<uint32_t>(n));
      },
      [](void* user, void* block) { static_cast<test::TrackingAllocator*>(user)->free(block); },
      &tracker};
}

/// One entry as read back: its information and, unless it is larger than
/// READ_BACK_MAX_ENTRY (`extracted` false), the code of yk_extract and its bytes.
struct ReadBackEntry {
  uint32_t index;
  yk_entry_info info;
  bool extracted;
  int code;
  const std::vector<uint8_t>& bytes;  // info.size bytes when code is YK_OK
};

/// Reads every entry of `archive` in order and hands each to `visit`, having checked what
/// holds of any entry: its information reads, it has a name, a directory holds no data,
/// yk_extract returns a known code and, when it succeeds, the stated size.
template <class Visit>
void readBack(yk_archive* archive, Visit&& visit) {
  std::vector<uint8_t> buffer;
  const uint32_t count = yk_entry_count(archive);
  for (uint32_t i = 0; i < count; ++i) {
    yk_entry_info info;
    FUZZ_ASSERT(yk_entry(archive, i, &info) == YK_OK, "yk_entry failed on a valid index");
    FUZZ_ASSERT(info.name != nullptr, "an entry without a name string");
    (void)std::strlen(info.name);
    FUZZ_ASSERT(info.kind != YK_KIND_DIRECTORY || info.size == 0, "a directory with data");
    const bool extracted = info.size <= READ_BACK_MAX_ENTRY;
    int code = YK_OK;
    if (extracted) {
      buffer.resize(static_cast<size_t>(info.size));
      size_t got = 0;
      code = yk_extract(archive, i, buffer.data(), buffer.size(), &got);
      FUZZ_ASSERT(isKnownCapiCode(code), "yk_extract returned an unknown code");
      FUZZ_ASSERT(code != YK_OK || got == info.size, "an extracted entry of another size");
    }
    visit(ReadBackEntry{i, info, extracted, code, buffer});
  }
}

}  // namespace ykdec::fuzz
