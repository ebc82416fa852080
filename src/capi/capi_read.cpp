// capi_read.cpp: extracting and testing entries through the handle's block
// cache.
#include <cstring>

#include "capi/archive_handle.h"
#include "extract/extract_file.h"

using namespace ykdec::capi;

namespace {

// Pieces handed to a write callback: small enough for a pipe or a socket to
// take without a second buffer, large enough to keep calls few.
constexpr uint32_t WRITE_PIECE_SIZE = 256 * 1024;

// YK_OK when `index` names an entry of a valid handle.
int checkEntry(yk_archive* archive, uint32_t index) {
  if (archive == nullptr) return YK_E_INVALID_ARGUMENT;
  if (index >= archive->index.catalogue.fileCount)
    return finishCall(*archive, YK_E_RANGE, index, YK_NONE);
  return YK_OK;
}

}  // namespace

namespace ykdec::capi {

// Callers must check `index` first, because it is used here without a range test. On success the
// bytes lie inside the handle's block buffer, not in a copy, so the next read that decodes another
// block may replace them. A directory, or an entry read while there is no block buffer, gives
// YK_OK with a null pointer.
int readEntry(yk_archive& archive, uint32_t index, const uint8_t** bytes, uint32_t* size) {
  *bytes = nullptr;
  *size = 0;
  if (archive.index.catalogue.files[index].isDir != 0) return YK_OK;
  uint32_t offset = 0;
  const int rc = extractFile(*archive.stream, archive.index, index, archive.cachedBlock,
                             archive.blockBuffer, archive.blockBufferSize, offset, *size,
                             archive.allocator, archive.allocator);
  if (rc != YK_OK) return finishCall(archive, rc, index, archive.index.fileBlock[index]);
  *bytes = archive.blockBuffer != nullptr ? archive.blockBuffer + offset : nullptr;
  return YK_OK;
}

// Targets are decoded on first request and kept per entry in `linkTargets`, where a null slot
// means not decoded yet. A failure leaves the slot null, so a later call tries again.
int linkTarget(yk_archive& archive, uint32_t index, const char** target) {
  *target = nullptr;
  const uint32_t count = archive.index.catalogue.fileCount;
  if (archive.linkTargets == nullptr) {
    if (allocArrayOf(archive.linkTargets, count, archive.allocator) != RES_OK)
      return finishCall(archive, YK_E_NO_MEMORY, index, YK_NONE);
    // The slots must be cleared at once, since the test below takes any non-null value for a
    // finished target.
    for (uint32_t i = 0; i < count; ++i) archive.linkTargets[i] = nullptr;
  }
  if (archive.linkTargets[index] == nullptr) {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    YK_RETURN_IF_ERROR(readEntry(archive, index, &bytes, &size));
    const uint32_t block = archive.index.fileBlock[index];
    // Checked before the copy, because the result is handed out as a zero-terminated string
    // without its length.
    if (!linkTargetValid(bytes, size)) return finishCall(archive, YK_E_BAD_ARCHIVE, index, block);
    // The copy is needed because `bytes` points into the block buffer, which later reads reuse,
    // while the target must last as long as the handle. Widening to size_t before adding 1 keeps a
    // 64-bit build from wrapping a size of 0xFFFFFFFF to 0.
    auto* copy = static_cast<char*>(archive.allocator.allocBytes(size_t{size} + 1));
    if (copy == nullptr) return finishCall(archive, YK_E_NO_MEMORY, index, block);
    std::memcpy(copy, bytes, size);
    copy[size] = 0;
    archive.linkTargets[index] = copy;
  }
  *target = archive.linkTargets[index];
  return YK_OK;
}

}  // namespace ykdec::capi

extern "C" {

int yk_extract(yk_archive* archive, uint32_t index, void* buffer, size_t capacity,
               size_t* size) {
  if (size != nullptr) *size = 0;
  YK_RETURN_IF_ERROR(checkEntry(archive, index));
  const ykdec::FileEntry& entry = archive->index.catalogue.files[index];
  const uint32_t needed = entry.isDir != 0 ? 0 : entry.size;
  // Set before the capacity test so that a caller can ask for the size first: with a 5000-byte
  // entry and capacity 0, `*size` becomes 5000 and YK_E_BUFFER_TOO_SMALL comes back without any
  // decoding.
  if (size != nullptr) *size = needed;
  if (capacity < needed)
    return finishCall(*archive, YK_E_BUFFER_TOO_SMALL, index, archive->index.fileBlock[index]);
  // A null buffer is accepted only when there is nothing to copy, as for a directory or an empty
  // entry.
  if (buffer == nullptr && needed != 0) return YK_E_INVALID_ARGUMENT;
  const uint8_t* bytes = nullptr;
  uint32_t got = 0;
  YK_RETURN_IF_ERROR(readEntry(*archive, index, &bytes, &got));
  // `bytes` may be null when `got` is 0, and memcpy must not be given a null pointer.
  if (got != 0) std::memcpy(buffer, bytes, got);
  return YK_OK;
}

int yk_extract_to(yk_archive* archive, uint32_t index, yk_write_fn write, void* user) {
  if (write == nullptr) return YK_E_INVALID_ARGUMENT;
  YK_RETURN_IF_ERROR(checkEntry(archive, index));
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  YK_RETURN_IF_ERROR(readEntry(*archive, index, &bytes, &size));
  // `done` never passes `size`, so the subtraction cannot wrap. An entry of 600,000 bytes goes out
  // as 262,144, 262,144 and 75,712; an empty one never calls `write`.
  for (uint32_t done = 0; done < size;) {
    const uint32_t piece = size - done < WRITE_PIECE_SIZE ? size - done : WRITE_PIECE_SIZE;
    // The cache cannot change while the callback runs: the handle serves one
    // thread, and the callback may not call back into it.
    if (const int rc = write(user, bytes + done, piece); rc != 0)
      return finishCall(*archive, rc, index, archive->index.fileBlock[index]);
    done += piece;
  }
  return YK_OK;
}

int yk_test(yk_archive* archive, uint32_t index) {
  YK_RETURN_IF_ERROR(checkEntry(archive, index));
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  // Testing is a normal read whose bytes are ignored, so it also leaves the decoded block in the
  // cache for the next call.
  return readEntry(*archive, index, &bytes, &size);
}

int yk_test_all(yk_archive* archive) {
  if (archive == nullptr) return YK_E_INVALID_ARGUMENT;
  const uint32_t count = archive->index.catalogue.fileCount;
  // Going in index order lets neighbouring entries of one block share a single decode. An archive
  // without entries passes.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    YK_RETURN_IF_ERROR(readEntry(*archive, i, &bytes, &size));
  }
  return YK_OK;
}

}  // extern "C"
