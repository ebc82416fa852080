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
  // The block cache of extractFile.
  uint32_t cachedBlock = ykdec::NO_BLOCK;
  uint8_t* blockBuffer = nullptr;
  uint32_t blockBufferSize = 0;
  yk_error_info lastError = {YK_OK, YK_NONE, YK_NONE};
};

namespace ykdec::capi {

/// The code a failed call returns: the callback's own value when a callback
/// failed during it, else `rc`. Records the failure's detail in the handle.
/// RES_OK passes unchanged.
int finishCall(yk_archive& archive, int rc, uint32_t entry, uint32_t block);

}  // namespace ykdec::capi
