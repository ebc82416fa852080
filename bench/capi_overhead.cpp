// capi_overhead.cpp: what the C interface costs over the library's own calls.
//
//   capi_overhead list|test ARCHIVE [RUNS]
//
// list opens the archive and reads every entry's size and name; test opens it
// and decodes and checks every file, as YkDec t does. Each run does the work
// once through the internal C++ calls (a stdio stream with YkDec's 1 MiB
// buffer, openArchive with the metadata collector and readEntryMetadata, as
// the C interface reads an archive's metadata on opening, then extractFile)
// and once through the shared library's
// yk_ calls, alternately, so that drifts of the machine hit both alike. Prints
// the median wall time of each and their ratio.
#include <ykdec.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "extract/extract_file.h"
#include "io/allocator.h"
#include "io/file_in_stream.h"
#include "meta/entry_metadata.h"

namespace {

using Clock = std::chrono::steady_clock;

char stdioBuffer[1u << 20];

// Sum of sizes and name lengths (of sizes when testing), so that the work
// cannot be dropped.
uint64_t internalRun(const char* path, bool test, int& rc) {
  using namespace ykdec;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    rc = -1;
    return 0;
  }
  std::setvbuf(file, stdioBuffer, _IOFBF, sizeof stdioBuffer);
  FileInStream stream(file);
  HeapAllocator mainAlloc;
  HeapAllocator tempAlloc;
  buildCrcTable();
  ArchiveIndex index;
  archiveIndexReset(index);
  uint64_t sum = 0;
  EntryMetadata* metadata = nullptr;
  {
    MetadataCollector collector(mainAlloc);
    rc = openArchive(stream, index, mainAlloc, tempAlloc, &collector);
    bool stored = false;
    for (const MetadataCollector::Slot& slot : collector.slots) stored = stored || slot.seen != 0;
    if (rc == RES_OK && stored)
      rc = readEntryMetadata(collector, index.catalogue, metadata, mainAlloc);
  }
  const Catalogue& catalogue = index.catalogue;
  if (rc == RES_OK && !test) {
    for (uint32_t i = 0; i < catalogue.fileCount; ++i) {
      const FileEntry& entry = catalogue.files[i];
      sum += entry.size + (entry.name != nullptr ? std::strlen(entry.name) : 0);
    }
  } else if (rc == RES_OK) {
    uint32_t cachedBlock = NO_BLOCK;
    uint8_t* blockBuffer = nullptr;
    uint32_t blockBufferSize = 0;
    for (uint32_t i = 0; rc == RES_OK && i < catalogue.fileCount; ++i) {
      if (catalogue.files[i].isDir != 0) continue;
      uint32_t offset = 0;
      uint32_t size = 0;
      rc = extractFile(stream, index, i, cachedBlock, blockBuffer, blockBufferSize, offset, size,
                       mainAlloc, tempAlloc);
      sum += size;
    }
    mainAlloc.free(blockBuffer);
  }
  mainAlloc.free(metadata);
  archiveIndexRelease(index, mainAlloc);
  std::fclose(file);
  return sum;
}

uint64_t capiRun(const char* path, bool test, int& rc) {
  yk_archive* archive = nullptr;
  uint64_t sum = 0;
  rc = yk_open_path(path, nullptr, &archive);
  if (rc == YK_OK && !test) {
    const uint32_t count = yk_entry_count(archive);
    for (uint32_t i = 0; rc == YK_OK && i < count; ++i) {
      yk_entry_info info;
      rc = yk_entry(archive, i, &info);
      sum += info.size + std::strlen(info.name);
    }
  } else if (rc == YK_OK) {
    rc = yk_test_all(archive);
  }
  yk_close(archive);
  return sum;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "test") != 0)) {
    std::fprintf(stderr, "usage: capi_overhead list|test ARCHIVE [RUNS]\n");
    return 2;
  }
  const bool test = std::strcmp(argv[1], "test") == 0;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  std::vector<double> internal;
  std::vector<double> capi;
  uint64_t internalSum = 0;
  uint64_t capiSum = 0;
  for (int r = 0; r < runs; ++r) {
    int rcInternal = 0;
    int rcCapi = 0;
    auto t0 = Clock::now();
    internalSum = internalRun(argv[2], test, rcInternal);
    auto t1 = Clock::now();
    capiSum = capiRun(argv[2], test, rcCapi);
    auto t2 = Clock::now();
    if (rcInternal != 0 || rcCapi != 0) {
      std::fprintf(stderr, "capi_overhead: codes %d (internal) and %d (C interface)\n",
                   rcInternal, rcCapi);
      return 1;
    }
    internal.push_back(std::chrono::duration<double>(t1 - t0).count());
    capi.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  // Testing yields only a code; listing must see the same entries both ways.
  if (!test && internalSum != capiSum) {
    std::fprintf(stderr, "capi_overhead: the two ways disagree\n");
    return 1;
  }
  const double a = median(internal);
  const double b = median(capi);
  std::printf("%s: internal %.4f s, C interface %.4f s, ratio %.3f (%d runs, medians)\n", argv[1],
              a, b, b / a, runs);
  return 0;
}
