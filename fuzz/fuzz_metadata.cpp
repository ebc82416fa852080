// fuzz_metadata.cpp: archives opened with the metadata collector, then their metadata
// read: opening gives the same code as without the collector, every outcome of the
// metadata reader is orderly (OK, a refused header, or no memory), accepted values lie
// in their ranges (nanoseconds below one second, modes within 07777, links only on
// entries with data, hard links only from empty files to earlier plain files, owner
// names always there), and nothing leaks.
//
// Input: an archive; both header CRCs are recomputed over it so that mutations reach
// the property readers.
#include <cstdint>
#include <vector>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "fuzz_support.h"
#include "meta/entry_metadata.h"
#include "support/memory_in_stream.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ykdec;
  std::vector<uint8_t> archive(data, data + size);
  tools::recomputeArchiveCrcs(archive);
  buildCrcTable();

  test::TrackingAllocator mainAlloc;
  test::TrackingAllocator tempAlloc;
  test::TrackingAllocator metaAlloc;
  fuzz::capForFuzzing(mainAlloc);
  fuzz::capForFuzzing(tempAlloc);
  fuzz::capForFuzzing(metaAlloc);

  ArchiveIndex plain;
  archiveIndexReset(plain);
  test::MemoryInStream plainStream(archive);
  const ResultCode plainCode = openArchive(plainStream, plain, mainAlloc, tempAlloc);
  archiveIndexRelease(plain, mainAlloc);

  ArchiveIndex index;
  archiveIndexReset(index);
  test::MemoryInStream stream(archive);
  MetadataCollector collector(metaAlloc);
  const ResultCode openCode = openArchive(stream, index, mainAlloc, tempAlloc, &collector);
  FUZZ_ASSERT(openCode == plainCode, "the collector changed the opening's result");

  if (openCode == RES_OK) {
    EntryMetadata* records = nullptr;
    const ResultCode rc = readEntryMetadata(collector, index.catalogue, records, metaAlloc);
    FUZZ_ASSERT(rc == RES_OK || rc == RES_BAD_ARCHIVE || rc == RES_NO_MEMORY,
                "unexpected metadata code");
    FUZZ_ASSERT(rc == RES_OK || records == nullptr, "records left after a refusal");
    for (uint32_t f = 0; rc == RES_OK && f < index.catalogue.fileCount; ++f) {
      const EntryMetadata& m = records[f];
      const FileEntry& e = index.catalogue.files[f];
      FUZZ_ASSERT(m.mtimeDefined <= 1 && m.modeDefined <= 1, "flag out of range");
      FUZZ_ASSERT(m.mtimeNanos < NANOS_PER_SECOND, "nanoseconds out of range");
      FUZZ_ASSERT((m.mode & ~MODE_BITS) == 0, "mode out of range");
      FUZZ_ASSERT(m.kind <= ENTRY_LINK, "kind out of range");
      if (m.kind == ENTRY_LINK) FUZZ_ASSERT(e.hasData != 0 && e.size != 0, "link without data");
      if (m.kind == ENTRY_DIR) FUZZ_ASSERT(e.isDir != 0, "directory kind on a file");
      FUZZ_ASSERT(m.ownerDefined <= 1 && m.user != nullptr && m.group != nullptr, "owner names");
      if (m.hardLinkTo != NO_HARD_LINK) {
        FUZZ_ASSERT(m.hardLinkTo < f && m.kind == ENTRY_FILE && e.hasData == 0, "hard link entry");
        const EntryMetadata& t = records[m.hardLinkTo];
        FUZZ_ASSERT(t.kind == ENTRY_FILE && t.hardLinkTo == NO_HARD_LINK, "hard link target");
      }
    }
    metaAlloc.free(records);
  }
  collector.release();
  archiveIndexRelease(index, mainAlloc);
  FUZZ_ASSERT(mainAlloc.liveBlocks() == 0 && tempAlloc.liveBlocks() == 0 &&
                  metaAlloc.liveBlocks() == 0,
              "memory left allocated");
  FUZZ_ASSERT(mainAlloc.badFrees() + tempAlloc.badFrees() + metaAlloc.badFrees() == 0,
              "bad free");
  return 0;
}
