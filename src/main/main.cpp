// main.cpp: the YkDec command-line driver.
//
// YkDec <command> <archive_name> lists (l), tests (t) or extracts (e) the
// entries of one archive. Every line goes to standard output; the run ends
// with one overall message and the exit status 0 (success) or 1. Clean-up
// runs in a fixed order on every path that opened the archive: the block
// buffer after the entry loop, then the archive index, then the archive file;
// the final message comes after all of it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "archive/archive_open.h"
#include "archive/catalogue.h"
#include "crc/crc32.h"
#include "extract/extract_file.h"
#include "io/allocator.h"
#include "io/file_in_stream.h"
#include "io/result_code.h"
#include "main/block_allocator.h"
#include "main/messages.h"
#include "main/output_name.h"

namespace ykdec {
namespace {

enum class Command { list, test, extract, unknown };

// The archive is read in 4096-byte pieces; a large stdio buffer keeps each
// piece from costing a system call. The console text of a run over many
// entries is buffered the same way.
constexpr size_t ARCHIVE_BUFFER_SIZE = 1u << 20;
// Allocations from this size on get a mapping of their own (see below).
constexpr int LARGE_BLOCK_THRESHOLD = 128 * 1024;
char archiveBuffer[ARCHIVE_BUFFER_SIZE];
constexpr size_t CONSOLE_BUFFER_SIZE = 1u << 16;
char consoleBuffer[CONSOLE_BUFFER_SIZE];

Command parseCommand(const char* word) {
  if (std::strcmp(word, "l") == 0) return Command::list;
  if (std::strcmp(word, "t") == 0) return Command::test;
  if (std::strcmp(word, "e") == 0) return Command::extract;
  return Command::unknown;
}

void printNamedError(const char* text) { std::printf(MSG_ERROR_NAMED, text); }

void listEntries(const ArchiveIndex& archive) {
  const Catalogue& catalogue = archive.catalogue;
  for (uint32_t f = 0; f < catalogue.fileCount; ++f) {
    std::printf(MSG_LIST_SIZE, catalogue.files[f].size);
    printName(stdout, catalogue.files[f].name);
    std::fputc('\n', stdout);
  }
}

// Creates the output file of an entry and writes its bytes. Every failure is
// reported here by name and gives RES_FAIL.
ResultCode writeOutput(const FileEntry& entry, const FileIdentity& archiveIdentity,
                       const uint8_t* bytes, uint32_t size) {
  const char* outName = outputNameOf(entry.name);
  // The archive itself is never overwritten: it is still being read.
  if (outName == nullptr || isSameFile(outName, archiveIdentity)) {
    printNamedError(ERR_OPEN_OUTPUT);
    return RES_FAIL;
  }
  std::FILE* out = openOutputFile(outName);
  if (out == nullptr) {
    printNamedError(ERR_OPEN_OUTPUT);
    return RES_FAIL;
  }
  if (size != 0 && std::fwrite(bytes, 1, size, out) != size) {
    std::fclose(out);  // the partly written file stays
    printNamedError(ERR_WRITE_OUTPUT);
    return RES_FAIL;
  }
  if (std::fclose(out) != 0) {
    printNamedError(ERR_CLOSE_OUTPUT);
    return RES_FAIL;
  }
  return RES_OK;
}

ResultCode testOrExtract(Command command, InStream& stream, std::FILE* archiveFile,
                         const ArchiveIndex& archive, Allocator& mainAlloc,
                         Allocator& tempAlloc) {
  uint32_t cachedBlock = NO_BLOCK;
  uint8_t* blockBuffer = nullptr;
  uint32_t blockBufferSize = 0;
  ResultCode result = RES_OK;
  // Taken once: the archive stays the same file for the whole run.
  const FileIdentity archiveIdentity =
      command == Command::extract ? identityOf(archiveFile) : FileIdentity{};
  std::fputc('\n', stdout);
  const Catalogue& catalogue = archive.catalogue;
  for (uint32_t f = 0; f < catalogue.fileCount; ++f) {
    const FileEntry& entry = catalogue.files[f];
    const char* label = entry.isDir != 0 ? LABEL_DIRECTORY
                        : command == Command::test ? LABEL_TESTING
                                                   : LABEL_EXTRACTING;
    std::fputs(label, stdout);
    std::fputc(' ', stdout);
    printName(stdout, entry.name);
    if (entry.isDir == 0) {
      uint32_t memberOffset = 0;
      uint32_t memberSize = 0;
      result = extractFile(stream, archive, f, cachedBlock, blockBuffer, blockBufferSize,
                           memberOffset, memberSize, mainAlloc, tempAlloc);
      if (result != RES_OK) break;
      if (command == Command::extract) {
        result = writeOutput(entry, archiveIdentity, blockBuffer + memberOffset, memberSize);
        if (result != RES_OK) break;
      }
    }
    std::fputc('\n', stdout);
  }
  mainAlloc.free(blockBuffer);
  return result;
}

// Block buffers differ in size from block to block. Served from mappings of
// their own they go back to the system when freed, so a run over many blocks
// peaks at its largest block instead of at a fragmented heap. (The C library
// would otherwise raise this threshold after the first large block is freed.)
void keepLargeBlocksOffTheHeap() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_THRESHOLD);
#endif
}

int run(int argc, char** argv) {
  std::setvbuf(stdout, consoleBuffer, _IOFBF, CONSOLE_BUFFER_SIZE);
  std::printf(MSG_TITLE, RELEASE_DATE);
  if (argc == 1) {
    std::fputs(MSG_USAGE, stdout);
    return 0;
  }
  if (argc < 3) {
    printNamedError(ERR_INCORRECT_COMMAND);
    return 1;
  }
  std::FILE* archiveFile = std::fopen(argv[2], "rb");
  if (archiveFile == nullptr) {
    printNamedError(ERR_OPEN_INPUT);
    return 1;
  }
  std::setvbuf(archiveFile, archiveBuffer, _IOFBF, ARCHIVE_BUFFER_SIZE);

  FileInStream archiveStream(archiveFile);
  keepLargeBlocksOffTheHeap();
  BlockAllocator mainAlloc;
  HeapAllocator tempAlloc;
  buildCrcTable();
  ArchiveIndex archive;
  archiveIndexReset(archive);
  ResultCode result = openArchive(archiveStream, archive, mainAlloc, tempAlloc);
  if (result == RES_OK) {
    const Command command = parseCommand(argv[1]);
    if (command == Command::list) {
      listEntries(archive);
    } else if (command == Command::unknown) {
      printNamedError(ERR_INCORRECT_COMMAND);
      result = RES_FAIL;
    } else {
      result = testOrExtract(command, archiveStream, archiveFile, archive, mainAlloc, tempAlloc);
    }
  }
  archiveIndexRelease(archive, mainAlloc);
  std::fclose(archiveFile);

  if (result == RES_OK) {
    std::fputs(MSG_OK, stdout);
    return 0;
  }
  if (result == RES_NO_MEMORY) {
    printNamedError(ERR_NO_MEMORY);
  } else {
    std::printf(MSG_ERROR_CODE, result);
  }
  return 1;
}

// Console text that never reached its reader makes the run a failure. The
// stream's error flag is the one test: every failed write sets it, the final
// flush's included. The reason is errno of the last failed write. (The driver
// keeps this check of its own; it depends on the library alone.)
bool consoleTextWritten() {
  std::fflush(stdout);
  const int reason = errno;
  if (std::ferror(stdout) == 0) return true;
  std::fprintf(stderr, MSG_STDOUT_FAILED, std::strerror(reason != 0 ? reason : EIO));
  return false;
}

}  // namespace
}  // namespace ykdec

int main(int argc, char** argv) {
  const int status = ykdec::run(argc, argv);
  return ykdec::consoleTextWritten() ? status : 1;
}
