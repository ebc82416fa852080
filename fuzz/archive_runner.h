// archive_runner.h: opens an archive and tests every file as the `t` command
// does, checking on the way the properties that hold for any input.
//
// Shared by the archive fuzz target, the replay driver and the reliability
// tests. Beyond "no crash" it checks: every result is a known code; opening
// hands all scratch memory back to tempAlloc whatever its outcome; a failed
// open leaves the index empty; every successful extraction yields a range
// inside the cached block whose bytes match the file's CRC when one is given;
// at the end nothing is left alive in either allocator.
#pragma once

#include <cstdint>
#include <cstring>

#include "archive/archive_open.h"
#include "archive/catalogue.h"
#include "crc/crc32.h"
#include "extract/extract_file.h"
#include "fuzz_support.h"
#include "io/in_stream.h"
#include "support/test_allocators.h"

namespace ykdec::fuzz {

struct ArchiveRun {
  ResultCode openResult = RES_OK;
  /// The first failure of the test loop, or RES_OK; not set when opening failed.
  ResultCode testResult = RES_OK;
  uint32_t entries = 0;
  uint32_t filesTested = 0;
  /// Null when every property held; else what went wrong.
  const char* violation = nullptr;

  /// The code the driver would report.
  ResultCode finalResult() const { return openResult != RES_OK ? openResult : testResult; }
};

/// Runs openArchive and the test loop over `stream`, then releases everything.
inline ArchiveRun testArchive(InStream& stream, test::TrackingAllocator& mainAlloc,
                              test::TrackingAllocator& tempAlloc) {
  ArchiveRun run;
  auto fail = [&run](const char* what) {
    if (run.violation == nullptr) run.violation = what;
  };
  buildCrcTable();
  ArchiveIndex index;
  archiveIndexReset(index);
  run.openResult = openArchive(stream, index, mainAlloc, tempAlloc);
  if (!isKnownResult(run.openResult)) fail("openArchive returned an unknown code");
  if (tempAlloc.liveBlocks() != 0) fail("openArchive left scratch memory in tempAlloc");
  if (run.openResult != RES_OK) {
    const Catalogue& c = index.catalogue;
    if (c.fileCount != 0 || c.blockCount != 0 || c.packedCount != 0 || c.files != nullptr ||
        c.blocks != nullptr || c.packedSizes != nullptr || index.fileBlock != nullptr ||
        index.blockFirstPack != nullptr || index.packOffsets != nullptr ||
        index.blockFirstFile != nullptr)
      fail("a failed open left the index filled");
    if (mainAlloc.liveBlocks() != 0) fail("a failed open left memory in mainAlloc");
    archiveIndexRelease(index, mainAlloc);
    return run;
  }

  const Catalogue& catalogue = index.catalogue;
  run.entries = catalogue.fileCount;
  uint32_t cachedBlock = NO_BLOCK;
  uint8_t* blockBuffer = nullptr;
  uint32_t blockBufferSize = 0;
  for (uint32_t f = 0; f < catalogue.fileCount; ++f) {
    const FileEntry& entry = catalogue.files[f];
    // The driver prints every name: it must be a whole allocation of mainAlloc
    // with its terminating zero inside.
    if (entry.name != nullptr) {
      const uint32_t nameBytes = mainAlloc.blockSize(entry.name);
      if (nameBytes == 0) fail("a name is not an allocation of mainAlloc");
      else if (std::memchr(entry.name, 0, nameBytes) == nullptr)
        fail("a name has no terminating zero inside its allocation");
    }
    if (entry.isDir) {
      if (entry.hasData) fail("a directory has data");
      continue;
    }
    uint32_t memberOffset = 0xDEADBEEF;
    uint32_t memberSize = 0xDEADBEEF;
    const ResultCode rc = extractFile(stream, index, f, cachedBlock, blockBuffer,
                                      blockBufferSize, memberOffset, memberSize, mainAlloc,
                                      tempAlloc);
    if (!isKnownResult(rc)) fail("extractFile returned an unknown code");
    if (tempAlloc.liveBlocks() != 0) fail("extractFile left scratch memory in tempAlloc");
    if (rc != RES_OK) {
      run.testResult = rc;
      break;
    }
    ++run.filesTested;
    if (uint64_t{memberOffset} + memberSize > blockBufferSize)
      fail("extracted range lies outside the block buffer");
    else if (memberSize != entry.size)
      fail("extracted size differs from the entry's size");
    else if (memberSize != 0 && blockBuffer == nullptr)
      fail("non-empty file without a block buffer");
    else if (memberSize != 0) {
      // Reading every byte lets the sanitizers see a buffer shorter than claimed.
      const bool crcOk = crcCheckBuffer(entry.crc, blockBuffer + memberOffset, memberSize);
      if (entry.crcDefined && !crcOk) fail("file accepted against its CRC");
    } else if (entry.crcDefined && entry.crc != 0) {
      fail("empty file accepted with a non-zero CRC");
    }
  }
  mainAlloc.free(blockBuffer);
  archiveIndexRelease(index, mainAlloc);
  if (mainAlloc.liveBlocks() != 0) fail("memory left in mainAlloc after release");
  if (tempAlloc.liveBlocks() != 0) fail("memory left in tempAlloc after release");
  return run;
}

}  // namespace ykdec::fuzz
