// main.cpp: lists an archive through the installed YkDec library.
//
// Usage: ykdec_consumer ARCHIVE. Prints one line per entry, "<size> <name>",
// with a trailing "/" on directories and "?" for an entry without a name,
// and exits 0; on failure prints "error <code>" and exits 1. Every file is
// also decoded through extractFile, so that the whole library (the block
// decoder and RCM included) must link from the package. The headers come
// from the package's one include folder, under the ykdec/ prefix.
#include <cstdio>

#include <ykdec/archive/archive_open.h>
#include <ykdec/archive/catalogue.h>
#include <ykdec/crc/crc32.h>
#include <ykdec/extract/extract_file.h>
#include <ykdec/io/allocator.h>
#include <ykdec/io/file_in_stream.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ykdec_consumer ARCHIVE\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::printf("error cannot open %s\n", argv[1]);
    return 1;
  }

  ykdec::FileInStream stream(file);
  ykdec::HeapAllocator mainAlloc;
  ykdec::HeapAllocator tempAlloc;
  ykdec::buildCrcTable();
  ykdec::ArchiveIndex archive;
  ykdec::archiveIndexReset(archive);

  ykdec::ResultCode rc = ykdec::openArchive(stream, archive, mainAlloc, tempAlloc);
  uint32_t cachedBlock = ykdec::NO_BLOCK;
  uint8_t* blockBuffer = nullptr;
  uint32_t blockBufferSize = 0;
  const ykdec::Catalogue& catalogue = archive.catalogue;
  for (uint32_t i = 0; rc == ykdec::RES_OK && i < catalogue.fileCount; ++i) {
    const ykdec::FileEntry& entry = catalogue.files[i];
    if (!entry.isDir) {
      uint32_t memberOffset = 0;
      uint32_t memberSize = 0;
      rc = ykdec::extractFile(stream, archive, i, cachedBlock, blockBuffer, blockBufferSize,
                              memberOffset, memberSize, mainAlloc, tempAlloc);
      if (rc == ykdec::RES_OK && memberSize != entry.size) rc = ykdec::RES_FAIL;
      if (rc != ykdec::RES_OK) break;
    }
    std::printf("%u %s%s\n", static_cast<unsigned>(entry.size),
                entry.name != nullptr ? entry.name : "?", entry.isDir ? "/" : "");
  }
  if (rc != ykdec::RES_OK) std::printf("error %d\n", static_cast<int>(rc));

  mainAlloc.free(blockBuffer);
  ykdec::archiveIndexRelease(archive, mainAlloc);
  std::fclose(file);
  return rc == ykdec::RES_OK ? 0 : 1;
}
