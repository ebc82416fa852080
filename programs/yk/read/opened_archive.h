// opened_archive.h: an archive opened for yk list, test and extract, with its metadata.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/catalogue.h"
#include "io/allocator.h"
#include "meta/entry_metadata.h"
#include "parallel/block_reader.h"
#include "yk/read/archive_input.h"
#include "yk/read/open_outcome.h"

namespace ykdec::tools::yk {

class OpenedArchive {
 public:
  OpenedArchive() = default;
  ~OpenedArchive();
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  /// Opens the ARCHIVE operand ("-": standard input) and reads its catalogue and
  /// metadata. On failure prints "yk: ARCHIVE: reason" and returns false (the command
  /// then exits 2).
  [[nodiscard]] bool open(const std::string& operand);
  /// The archive's descriptor, for streams of its own (ArchiveStream).
  [[nodiscard]] int descriptor() const { return input_.descriptor(); }
  /// Streams over the archive for the block reader's workers.
  [[nodiscard]] ArchiveStreamSource streamSource() const {
    return ArchiveStreamSource(input_.descriptor());
  }

  const Catalogue& catalogue() const { return index.catalogue; }
  const char* name(uint32_t f) const;
  EntryKind kind(uint32_t f) const;
  /// Files of block b: [first, end).
  uint32_t blockFirstFile(uint32_t b) const { return index.blockFirstFile[b]; }
  uint32_t blockEndFile(uint32_t b) const;

  ArchiveIndex index{};
  EntryMetadata* metadata = nullptr;  // null when the archive has none
  /// Per block its recorded largest distance (DISTANCE_NOT_RECORDED where
  /// absent), for the reader's streamed blocks; null for an archive without blocks.
  uint64_t* maxDistances = nullptr;
  HeapAllocator allocator;
  std::string displayName;  // the operand as messages show it

 private:
  [[nodiscard]] OpenReport load(const std::string& operand);

  ArchiveInput input_;
};

/// Shell-glob patterns over stored names; a pattern that matches a leading
/// part of a name ending at "/" selects the whole name too.
struct Selection {
  std::vector<uint8_t> entries;  // per entry: selected
  std::vector<std::string> unmatched;
};
[[nodiscard]] Selection selectEntries(const OpenedArchive& archive,
                                      const std::vector<std::string>& patterns);

/// The common start of list, test and extract: opens the archive that
/// operands[0] names and selects the entries the other operands name.
/// Returns EXIT_DONE, or the exit status to end the command with once it has
/// said why (no archive given, or the archive does not open).
[[nodiscard]] int openSelected(std::string_view command, const std::vector<std::string>& operands,
                               OpenedArchive& archive, Selection& selection);

/// Worker threads for a run: the -T value, or the usable CPUs.
[[nodiscard]] uint32_t threadsFor(uint32_t requested);

}  // namespace ykdec::tools::yk
