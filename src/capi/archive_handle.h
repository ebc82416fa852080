// archive_handle.h: what a yk_archive handle holds, for the interface's
// source files.
//
// The handle lives in memory from its own allocator, as does everything it
// points to: the stream, the opened index and the cached block.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "capi/api_allocator.h"
#include "capi/api_streams.h"
#include "capi/ykdec.h"
#include "meta/entry_metadata.h"

struct yk_archive {
  explicit yk_archive(const yk_allocator* callbacks) : allocator(callbacks) {
    ykdec::archiveIndexReset(index);
  }

  ykdec::capi::ApiAllocator allocator;
  ykdec::capi::ApiStream* stream = nullptr;
  // Called by yk_close for input opened through callbacks.
  void (*closeInput)(void* user) = nullptr;
  void* closeUser = nullptr;
  ykdec::ArchiveIndex index;
  // One record per entry when the archive stores any metadata, else null.
  ykdec::EntryMetadata* metadata = nullptr;
  // Symbolic links' targets, decoded when first asked for; null until then.
  char** linkTargets = nullptr;
  // The block cache of extractFile.
  uint32_t cachedBlock = ykdec::NO_BLOCK;
  uint8_t* blockBuffer = nullptr;
  uint32_t blockBufferSize = 0;
  // The block of 4 GiB or more whose CRC a whole read last verified.
  uint32_t checkedBlock = ykdec::NO_BLOCK;
  // Per block its recorded largest distance, for blocks that are streamed;
  // null when the archive records none.
  uint64_t* maxDistances = nullptr;
  // Blocks whose output is larger than this are streamed, never held whole
  // (defaultMemoryBudget() when opened).
  uint64_t memoryBudget = 0;
  // The streamed block a first pass last checked: its code, and per member
  // of its run whether that member's own CRC failed.
  uint32_t verdictBlock = ykdec::NO_BLOCK;
  int verdictCode = 0;
  uint8_t* memberDamaged = nullptr;
  yk_error_info lastError = {YK_OK, YK_NONE, YK_NONE};
};

namespace ykdec::capi {

/// The code a failed call returns: the callback's own value when a callback
/// failed during it, else `rc`. Records the failure's detail in the handle.
/// RES_OK passes unchanged.
int finishCall(yk_archive& archive, int rc, uint32_t entry, uint32_t block);

/// Decodes entry `index` (below the entry count) and verifies its CRCs. On
/// YK_OK its bytes are the `*size` at `*bytes`, valid until the next call on
/// the handle; a directory has none.
int readEntry(yk_archive& archive, uint32_t index, const uint8_t** bytes, uint32_t* size);

/// The target of link entry `index`, decoded once and kept by the handle.
int linkTarget(yk_archive& archive, uint32_t index, const char** target);

}  // namespace ykdec::capi
