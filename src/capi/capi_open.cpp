// capi_open.cpp: opening an archive into a handle, and closing it.
//
// Every opening call builds the handle and its stream in memory from the
// handle's allocator, then runs the library's openArchive; any failure
// undoes everything, so a failed open keeps nothing.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "archive/archive_open.h"
#include "capi/archive_handle.h"
#include "crc/crc32.h"
#include "parallel/system_resources.h"

namespace ykdec::capi {
namespace {

std::once_flag crcTableOnce;

void destroyStream(yk_archive& archive) {
  if (archive.stream == nullptr) return;
  archive.stream->~ApiStream();
  freeAndNull(archive.stream, archive.allocator);
}

void destroyHandle(yk_archive* archive) {
  Allocator& allocator = archive->allocator;
  allocator.free(archive->blockBuffer);
  if (archive->linkTargets != nullptr) {
    for (uint32_t i = 0; i < archive->index.catalogue.fileCount; ++i)
      allocator.free(archive->linkTargets[i]);
    allocator.free(archive->linkTargets);
  }
  allocator.free(archive->metadata);
  allocator.free(archive->maxDistances);
  allocator.free(archive->memberDamaged);
  archiveIndexRelease(archive->index, archive->allocator);
  destroyStream(*archive);
  ApiAllocator handleAllocator = archive->allocator;
  archive->~yk_archive();
  handleAllocator.free(archive);
}

template <typename Stream, typename... Args>
int makeStream(yk_archive& archive, Args&&... args) {
  void* memory = archive.allocator.alloc(sizeof(Stream));
  if (memory == nullptr) return YK_E_NO_MEMORY;
  archive.stream = new (memory) Stream(static_cast<Args&&>(args)...);
  return YK_OK;
}

// A stream reading ahead through a buffer of its own: `build` makes it
// around the buffer.
template <typename Build>
int makeBufferedStream(yk_archive& archive, Build build) {
  auto* buffer = static_cast<uint8_t*>(archive.allocator.alloc(READ_AHEAD_SIZE));
  if (buffer == nullptr) return YK_E_NO_MEMORY;
  const int rc = build(buffer);
  if (rc != YK_OK) archive.allocator.free(buffer);
  return rc;
}

// Reads the archive's index and, where it stores any, its entries' metadata.
// Metadata that breaks its own rules makes the archive's header a damaged
// one, as the programs that restore trees report it.
ResultCode loadIndex(yk_archive& archive) {
  MetadataCollector collector(archive.allocator);
  YK_RETURN_IF_ERROR(openArchive(*archive.stream, archive.index, archive.allocator,
                                 archive.allocator, &collector, SizeView::FULL_64));
  if (collector.outOfMemory) return RES_NO_MEMORY;
  YK_RETURN_IF_ERROR(readBlockMaxDistances(collector, archive.index.catalogue,
                                           archive.maxDistances, archive.allocator));
  archive.memoryBudget = defaultMemoryBudget();
  bool stored = false;
  for (const MetadataCollector::Slot& slot : collector.slots) stored = stored || slot.seen != 0;
  if (!stored) return RES_OK;
  return readEntryMetadata(collector, archive.index.catalogue, archive.metadata,
                           archive.allocator);
}

// Allocates the handle, lets `attach` give it a stream, and opens the archive.
template <typename Attach>
int openHandle(const yk_allocator* callbacks, yk_archive** out, Attach attach) {
  if (out == nullptr) return YK_E_INVALID_ARGUMENT;
  *out = nullptr;
  if (callbacks != nullptr && (callbacks->alloc == nullptr || callbacks->free == nullptr))
    return YK_E_INVALID_ARGUMENT;
  ApiAllocator allocator(callbacks);
  void* memory = allocator.allocBytes(sizeof(yk_archive));
  if (memory == nullptr) return YK_E_NO_MEMORY;
  yk_archive* archive = new (memory) yk_archive(callbacks);
  int rc = attach(*archive);
  if (rc == YK_OK) {
    std::call_once(crcTableOnce, buildCrcTable);
    rc = finishCall(*archive, loadIndex(*archive), YK_NONE, YK_NONE);
  }
  if (rc != YK_OK) {
    destroyHandle(archive);
    return rc;
  }
  *out = archive;
  return YK_OK;
}

}  // namespace
}  // namespace ykdec::capi

using namespace ykdec::capi;

extern "C" {

int yk_open_memory(const void* data, size_t size, const yk_allocator* allocator,
                   yk_archive** archive) {
  if (data == nullptr && size != 0) return YK_E_INVALID_ARGUMENT;
  return openHandle(allocator, archive, [&](yk_archive& handle) {
    return makeStream<MemoryStream>(handle, data, size);
  });
}

int yk_open_fd(int fd, const yk_allocator* allocator, yk_archive** archive) {
  if (fd < 0) return YK_E_INVALID_ARGUMENT;
  return openHandle(allocator, archive, [&](yk_archive& handle) {
    return makeBufferedStream(handle, [&](uint8_t* buffer) {
      return makeStream<FdStream>(handle, fd, false, buffer, handle.allocator);
    });
  });
}

int yk_open_path(const char* path, const yk_allocator* allocator, yk_archive** archive) {
  if (path == nullptr) return YK_E_INVALID_ARGUMENT;
  return openHandle(allocator, archive, [&](yk_archive& handle) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return static_cast<int>(YK_E_OPEN);
    const int rc = makeBufferedStream(handle, [&](uint8_t* buffer) {
      return makeStream<FdStream>(handle, fd, true, buffer, handle.allocator);
    });
    if (rc != YK_OK) ::close(fd);
    return rc;
  });
}

int yk_open_callbacks(const yk_io* io, const yk_allocator* allocator, yk_archive** archive) {
  if (io == nullptr || io->read == nullptr || io->seek == nullptr) return YK_E_INVALID_ARGUMENT;
  const int rc = openHandle(allocator, archive, [&](yk_archive& handle) {
    return makeBufferedStream(handle, [&](uint8_t* buffer) {
      return makeStream<CallbackStream>(handle, *io, buffer, handle.allocator);
    });
  });
  // The input becomes the handle's only once the archive is open.
  if (rc == YK_OK) {
    (*archive)->closeInput = io->close;
    (*archive)->closeUser = io->user;
  }
  return rc;
}

void yk_close(yk_archive* archive) {
  if (archive == nullptr) return;
  void (*closeInput)(void*) = archive->closeInput;
  void* closeUser = archive->closeUser;
  destroyHandle(archive);
  if (closeInput != nullptr) closeInput(closeUser);
}

}  // extern "C"
