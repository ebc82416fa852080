// opened_archive.cpp: opening, metadata, pattern selection and thread counts.
#include "yk/read/opened_archive.h"

#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "parallel/system_resources.h"
#include "yk/cli/messages.h"

namespace ykdec::tools::yk {

// Opens an archive, keeps its catalogue and metadata for as long as the object lives, and marks
// the entries a command is to work on. openSelected drives it: open calls load, which fills the
// index and then the metadata, and selectEntries afterwards matches the patterns against the
// stored names. A failure inside load travels back as an OpenReport, which open prints. The index
// and both metadata arrays come from the member allocator, so they are given back through it here.
OpenedArchive::~OpenedArchive() {
  allocator.free(metadata);
  allocator.free(maxDistances);
  archiveIndexRelease(index, allocator);
}

bool OpenedArchive::open(const std::string& operand) {
  displayName = operand == "-" ? text::STANDARD_INPUT : displayPath(operand);
  // openArchive expects an index its caller has reset, and the destructor releases the index even
  // when load stops before reaching openArchive.
  archiveIndexReset(index);
  const OpenReport report = load(operand);
  if (report.outcome == OpenOutcome::opened) return true;
  printMessage(displayName + ": " + describeOpenReport(report));
  return false;
}

OpenReport OpenedArchive::load(const std::string& operand) {
  OpenReport failed;
  switch (input_.open(operand)) {
    case ArchiveInput::Result::ok:
      break;
    case ArchiveInput::Result::cannotOpen:
      failed.outcome = OpenOutcome::cannotOpen;
      break;
    case ArchiveInput::Result::isDirectory:
      failed.outcome = OpenOutcome::isDirectory;
      break;
    case ArchiveInput::Result::cannotSpool:
      failed.outcome = OpenOutcome::cannotSpool;
      break;
  }
  // The outcome starts as opened, so it doubles as the success flag, here and in the report
  // returned after the metadata is read.
  if (failed.outcome != OpenOutcome::opened) {
    failed.error = input_.error();
    return failed;
  }
  // Needed before openArchive and classifyOpenFailure, which both check CRCs.
  buildCrcTable();
  ArchiveStream stream(input_.descriptor());
  HeapAllocator tempAlloc;
  MetadataCollector collector(allocator);
  // The collector has to be passed in here: it receives the properties the header reader skips,
  // and the two metadata readers below work from what it gathered.
  ResultCode rc = openArchive(stream, index, allocator, tempAlloc, &collector, SizeView::FULL_64);
  if (rc == RES_OK) {
    rc = readEntryMetadata(collector, index.catalogue, metadata, allocator);
    if (rc == RES_OK)
      rc = readBlockMaxDistances(collector, index.catalogue, maxDistances, allocator);
    if (rc == RES_BAD_ARCHIVE) failed.outcome = OpenOutcome::damagedMetadata;
    if (rc == RES_NO_MEMORY) failed.outcome = OpenOutcome::outOfMemory;
    return failed;
  }
  // A read error is reported with its errno before the file's shape is judged, since bytes that
  // could not be read would look like damage.
  if (stream.readError() != 0) {
    failed.outcome = OpenOutcome::readError;
    failed.error = stream.readError();
    return failed;
  }
  // The first bytes again, to tell an empty, foreign or cut-short file from a damaged one.
  uint8_t head[SIGNATURE_HEADER_SIZE] = {};
  ssize_t got = 0;
  do {
    // pread takes its own position, so it does not matter where the failed open left the
    // descriptor.
    got = ::pread(input_.descriptor(), head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  return classifyOpenFailure(rc, head, got > 0 ? static_cast<size_t>(got) : 0, input_.size());
}

const char* OpenedArchive::name(uint32_t f) const {
  // An entry without a name yields an empty string, because selectEntries builds a std::string
  // from the result and that must not be given null.
  const char* n = index.catalogue.files[f].name;
  return n != nullptr ? n : "";
}

EntryKind OpenedArchive::kind(uint32_t f) const {
  // Links are recognised only through the metadata; without it an entry is either a directory or a
  // file.
  if (metadata != nullptr) return static_cast<EntryKind>(metadata[f].kind);
  return index.catalogue.files[f].isDir != 0 ? ENTRY_DIR : ENTRY_FILE;
}

uint32_t OpenedArchive::blockEndFile(uint32_t b) const { return blockFileEnd(index, b); }

int openSelected(std::string_view command, const std::vector<std::string>& operands,
                 OpenedArchive& archive, Selection& selection) {
  if (operands.empty()) return usageError(command, text::NO_ARCHIVE_GIVEN);
  if (!archive.open(operands[0])) return EXIT_FAILED;
  selection = selectEntries(archive, std::vector<std::string>(operands.begin() + 1, operands.end()));
  return EXIT_DONE;
}

// The selection is the union of the patterns, and no pattern selects every entry. Entries already
// selected are still tried, so that a pattern overlapping an earlier one is not listed as
// unmatched.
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
      // With flags 0 a "*" also matches "/". For "docs/a/b.txt" this tries "docs" and then
      // "docs/a", so the pattern "docs" selects everything below that directory.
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

uint32_t threadsFor(uint32_t requested) { return requested != 0 ? requested : usableCpuCount(); }

}  // namespace ykdec::tools::yk
