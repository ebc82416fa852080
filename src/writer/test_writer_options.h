// test_writer_options.h: the writer's switches for tests and fuzz targets only.
//
// Besides the plain, well-formed archive that WriterOptions describes, tests need archives
// that a reader must skip or tolerate (unknown properties, alternative-method records,
// padded numbers, odd coder flags) and a few that are inconsistent on purpose (a wrong
// CRC, member counts that do not match the entries, raw name units). Those switches live
// here, apart from the options that yk create and the library's users pass, so that no
// shipped caller can set one by mistake. Defaults give what WriterOptions alone gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "writer/archive_writer.h"

namespace ykdec::tools {

/// One entry's oddities.
struct EntryQuirks {
  /// A file without bytes normally has no data (an empty file); this stores it as a member
  /// of size 0 inside a block instead.
  bool emptyAsMember = false;
  /// Replaces the UTF-16 form of the name unit by unit (for unpaired surrogates and other
  /// invalid names). The writer appends the terminating zero unit.
  std::optional<std::vector<uint16_t>> rawNameUnits;
  /// Stored as the member's CRC instead of the real one (a deliberately wrong CRC).
  std::optional<uint32_t> crcOverride;
  /// false: this member's CRC is left undefined in the member CRC list.
  bool crcDefined = true;
};

struct TestWriterOptions : WriterOptions {
  /// Quirks by the entry's name (`WriterEntry::name`); an entry not named here has none.
  std::map<std::string, EntryQuirks> entryQuirks;

  // --- blocks ---
  std::vector<WriterMethod> blockMethods;  // per block; missing entries use `method`
  /// When not empty, replaces `layout`: the number of members of each block, taking the
  /// entries with data in order. A sum below the number of entries with data leaves the rest out of every
  /// block; a sum above it adds members of size 0. A count of 0 makes a block without
  /// members (its output is empty).
  std::vector<uint32_t> blockMemberCounts;
  /// Non-zero: RCM blocks longer than this are parsed in segments of this size instead of
  /// the level's (so that small tests reach several segments).
  uint32_t rcmSegmentSize = 0;

  // --- CRCs ---
  bool blockCrcs = true;    // a CRC list in the blocks section
  bool memberCrcs = true;   // a CRC list in the members section
  bool packedCrcs = false;  // a CRC list in the packed-streams section (never verified)

  // --- header ---
  uint32_t headerPackLevels = 1;           // with packedHeader: times the header is packed
  bool headerBlockCrc = true;              // the packed header's block carries a CRC
  bool omitHeaderWhenEmpty = false;        // no entries: catalogueSize 0, no header at all
  bool filesSection = true;                // false: the header ends after the streams info
  bool namesSection = true;                // false: no ID_NAMES property
  bool alwaysWriteMemberCounts = false;    // ID_MEMBER_COUNTS even when every block has one

  // --- what a reader must skip or tolerate ---
  bool archiveProperties = false;       // an ID_ARCHIVE_PROPS list with one property
  bool unknownFileProperties = false;   // times, attributes and a 64-bit-ID property
  bool unknownPropsBeforeSize = false;  // unknown properties before ID_SIZE, ID_BLOCK, ...
  bool coderFlagBit6 = false;           // coder flag bytes with the meaningless bit 6 set
  bool alternativeMethods = false;      // alternative-method records after every coder
  bool explicitStreamCounts = false;    // coder flag bit 4 with counts 1 and 1
  uint32_t numberPadding = 0;           // extra bytes in every variable-length number
  uint32_t dataGap = 0;                 // filler bytes before the first packed stream

  // --- signature header ---
  uint8_t versionMajor = 0;
  uint8_t versionMinor = 0;

  TestWriterOptions() = default;
  /// The given options without any quirk.
  explicit TestWriterOptions(const WriterOptions& plain) : WriterOptions(plain) {}

  /// The quirks of `entry` (none when entryQuirks does not name it).
  [[nodiscard]] const EntryQuirks& quirksOf(const WriterEntry& entry) const;
};

/// writeArchiveTo and writeArchive with the test switches.
[[nodiscard]] bool writeArchiveTo(const std::vector<WriterEntry>& entries,
                                  const TestWriterOptions& options, ArchiveSink& sink,
                                  ArchiveLayout* layout = nullptr);
[[nodiscard]] std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                                const TestWriterOptions& options);
[[nodiscard]] std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                                const TestWriterOptions& options,
                                                ArchiveLayout* layout);

/// Rewrites the signature-header CRC and the header CRC after a test changed bytes. The
/// header CRC is rewritten only when the header the signature header names lies inside the
/// archive; the signature-header CRC whenever the archive has 32 bytes.
void recomputeArchiveCrcs(std::vector<uint8_t>& archive);

}  // namespace ykdec::tools
