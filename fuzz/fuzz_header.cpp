// fuzz_header.cpp: parseHeader over arbitrary bytes (the cursor stands where ID_HEADER has
// been read): every outcome is a known code, the scratch vectors are back with tempAlloc,
// releasing the index frees everything, and an accepted header maps every entry with data
// to an existing block and has names that are terminated, valid UTF-8.
#include <cstdint>
#include <cstring>

#include "archive/catalogue.h"
#include "archive/files_info_reader.h"
#include "archive/header_reader.h"
#include "fuzz_support.h"
#include "support/test_allocators.h"

namespace {

/// True when `s` is well-formed UTF-8 (surrogate code points excluded).
bool isValidUtf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p != 0) {
    const unsigned c = *p;
    uint32_t need;
    uint32_t v;
    if (c < 0x80) {
      ++p;
      continue;
    } else if (c >= 0xC2 && c < 0xE0) {
      need = 1, v = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
      need = 2, v = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF5) {
      need = 3, v = c & 0x07;
    } else {
      return false;
    }
    const uint32_t lead = need;
    ++p;
    while (need-- > 0) {
      if ((*p & 0xC0) != 0x80) return false;
      v = (v << 6) | (*p++ & 0x3F);
    }
    if ((lead == 2 && v < 0x800) || (lead == 3 && (v < 0x10000 || v > 0x10FFFF)) ||
        (v >= 0xD800 && v < 0xE000))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ykdec;
  if (size > 0xFFFFFFFFu) return 0;
  // A copy of exactly the input's size, so that reading past the end is caught.
  uint8_t* bytes = new uint8_t[size];
  if (size != 0) std::memcpy(bytes, data, size);
  HeaderCursor cursor{bytes, static_cast<uint32_t>(size)};
  test::TrackingAllocator mainAlloc;
  test::TrackingAllocator tempAlloc;
  fuzz::capForFuzzing(mainAlloc);
  fuzz::capForFuzzing(tempAlloc);
  ArchiveIndex index;
  archiveIndexReset(index);
  index.headerEnd = 32;
  const ResultCode rc = parseHeader(cursor, index, mainAlloc, tempAlloc);
  FUZZ_ASSERT(fuzz::isKnownResult(rc), "unknown result code");
  FUZZ_ASSERT(tempAlloc.liveBlocks() == 0, "parseHeader left scratch memory in tempAlloc");
  FUZZ_ASSERT(cursor.remaining <= size && cursor.next == bytes + (size - cursor.remaining),
              "cursor moved outside the header");
  if (rc == RES_OK) {
    const Catalogue& c = index.catalogue;
    for (uint32_t f = 0; f < c.fileCount; ++f) {
      const FileEntry& e = c.files[f];
      if (e.name != nullptr) FUZZ_ASSERT(isValidUtf8(e.name), "name is not valid UTF-8");
      FUZZ_ASSERT(!(e.isDir && e.hasData), "a directory has data");
      FUZZ_ASSERT(index.fileBlock != nullptr, "entries without a block map");
      const uint32_t b = index.fileBlock[f];
      FUZZ_ASSERT(b == NO_BLOCK || b < c.blockCount, "entry mapped to a missing block");
      if (e.hasData) FUZZ_ASSERT(b != NO_BLOCK, "entry with data outside every block");
    }
  }
  archiveIndexRelease(index, mainAlloc);
  FUZZ_ASSERT(mainAlloc.liveBlocks() == 0, "memory left in mainAlloc after release");
  FUZZ_ASSERT(mainAlloc.badFrees() == 0 && tempAlloc.badFrees() == 0, "foreign block freed");
  delete[] bytes;
  return 0;
}
