// opened_archive.cpp: opening, metadata, pattern selection and thread counts.
#include "yk/read/opened_archive.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "parallel/system_resources.h"
#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

const char* openFailure(ResultCode rc) {
  switch (rc) {
    case RES_NO_MEMORY: return "out of memory";
    case RES_UNSUPPORTED: return "the header uses features this program does not read";
    case RES_FAIL: return "read error or damaged header";
    default: return "not a Yk archive, or its header is damaged";
  }
}

}  // namespace

ResultCode FileStream::seek64(uint64_t pos) {
  // Where off_t is 32 bits, farther positions cannot be reached.
  if (pos > POSITION_MAX || pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return RES_FAIL;
  if (fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0) return RES_FAIL;
  return RES_OK;
}

InStream* FileStreamSource::openStream() {
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (file == nullptr) return nullptr;
  return new FileStream(file);
}

void FileStreamSource::closeStream(InStream* stream) {
  auto* own = static_cast<FileStream*>(stream);
  std::fclose(own->file);
  delete own;
}

OpenedArchive::~OpenedArchive() {
  allocator.free(metadata);
  allocator.free(maxDistances);
  archiveIndexRelease(index, allocator);
  if (file_ != nullptr) std::fclose(file_);
}

bool OpenedArchive::open(const std::string& archivePath) {
  path = archivePath;
  archiveIndexReset(index);
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    printMessage(displayPath(path) + ": cannot open: " + std::strerror(errno));
    return false;
  }
  buildCrcTable();
  FileStream stream(file_);
  HeapAllocator tempAlloc;
  MetadataCollector collector(allocator);
  ResultCode rc = openArchive(stream, index, allocator, tempAlloc, &collector, SizeView::FULL_64);
  if (rc == RES_OK) {
    rc = readEntryMetadata(collector, index.catalogue, metadata, allocator);
    if (rc == RES_OK) rc = readBlockMaxDistances(collector, index.catalogue, maxDistances, allocator);
    if (rc == RES_BAD_ARCHIVE) {
      printMessage(displayPath(path) + ": the header is damaged: its file metadata is invalid");
      return false;
    }
  }
  if (rc != RES_OK) {
    printMessage(displayPath(path) + ": " + openFailure(rc));
    return false;
  }
  return true;
}

const char* OpenedArchive::name(uint32_t f) const {
  const char* n = index.catalogue.files[f].name;
  return n != nullptr ? n : "";
}

EntryKind OpenedArchive::kind(uint32_t f) const {
  if (metadata != nullptr) return static_cast<EntryKind>(metadata[f].kind);
  return index.catalogue.files[f].isDir != 0 ? ENTRY_DIR : ENTRY_FILE;
}

uint32_t OpenedArchive::blockEndFile(uint32_t b) const { return blockFileEnd(index, b); }

int openSelected(std::string_view command, const std::vector<std::string>& operands,
                 OpenedArchive& archive, Selection& selection) {
  if (operands.empty()) return usageError(command, "no archive given");
  if (!archive.open(operands[0])) return EXIT_FAILED;
  selection = selectEntries(archive, std::vector<std::string>(operands.begin() + 1, operands.end()));
  return EXIT_DONE;
}

Selection selectEntries(const OpenedArchive& archive, const std::vector<std::string>& patterns) {
  const uint32_t count = archive.catalogue().fileCount;
  Selection selection;
  selection.entries.assign(count, patterns.empty() ? 1 : 0);
  for (std::string pattern : patterns) {
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    bool matched = false;
    for (uint32_t f = 0; f < count; ++f) {
      const std::string name = archive.name(f);
      // The whole name, or a leading part of it that ends at a "/".
      bool hit = fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
      for (size_t slash = name.find('/'); !hit && slash != std::string::npos;
           slash = name.find('/', slash + 1)) {
        hit = fnmatch(pattern.c_str(), name.substr(0, slash).c_str(), 0) == 0;
      }
      if (hit) {
        selection.entries[f] = 1;
        matched = true;
      }
    }
    if (!matched) selection.unmatched.push_back(pattern);
  }
  return selection;
}

bool parseThreadCount(const std::string& text, uint32_t& threads) {
  if (text.empty() || text.size() > 4) return false;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 1024) return false;
  threads = value;
  return true;
}

uint32_t threadsFor(uint32_t requested) { return requested != 0 ? requested : usableCpuCount(); }

}  // namespace ykdec::tools::yk
