// entry_metadata.h: what the file system knew about each entry, read from
// the metadata properties of the files section.
//
// Opening an archive with a MetadataCollector as its skipped-property sink
// keeps a copy of the modification-time, permission, link, owner and
// hard-link properties;
// readEntryMetadata then turns them into one EntryMetadata per entry,
// checked against the catalogue. The base reader's results do not depend on
// any of this: an archive whose metadata is refused still opens.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "archive/property_sink.h"
#include "io/allocator.h"
#include "io/result_code.h"

namespace ykdec {

inline constexpr uint64_t ID_YK_MTIME = 0x594B01;
inline constexpr uint64_t ID_YK_MODE = 0x594B02;
inline constexpr uint64_t ID_YK_LINK = 0x594B03;
inline constexpr uint64_t ID_YK_OWNER = 0x594B04;
inline constexpr uint64_t ID_YK_HARDLINK = 0x594B05;
inline constexpr uint32_t METADATA_PROPERTY_COUNT = 5;

/// EntryMetadata::hardLinkTo of an entry that is no hard link.
inline constexpr uint32_t NO_HARD_LINK = 0xFFFFFFFFu;
/// Per block: the largest distance its RCM stream copies from.
inline constexpr uint64_t ID_YK_MAX_DISTANCE = 0x594B06;
/// A block's distance where the archive records none.
inline constexpr uint64_t DISTANCE_NOT_RECORDED = UINT64_MAX;

/// Highest nanosecond value plus one, and the permission bits a mode may hold.
inline constexpr uint32_t NANOS_PER_SECOND = 1000000000u;
inline constexpr uint32_t MODE_BITS = 07777;

enum EntryKind : uint8_t { ENTRY_FILE = 0, ENTRY_DIR = 1, ENTRY_LINK = 2 };

struct EntryMetadata {
  int64_t mtimeSeconds;  // since 1970-01-01T00:00:00Z; valid when mtimeDefined
  uint32_t mtimeNanos;   // below NANOS_PER_SECOND
  uint32_t mode;         // within MODE_BITS; valid when modeDefined
  uint8_t kind;          // EntryKind
  uint8_t mtimeDefined;
  uint8_t modeDefined;
  uint8_t ownerDefined;
  uint32_t uid;          // valid when ownerDefined
  uint32_t gid;
  const char* user;      // zero-terminated; "" when the writer knew no name (or none is stored)
  const char* group;
  /// NO_HARD_LINK, or the earlier entry, a file, whose file this one is another name of.
  /// A hard link's own entry is an empty file (kind ENTRY_FILE) without data.
  uint32_t hardLinkTo;
};

/// Keeps the contents of the metadata properties while a header is parsed.
/// Copies come from the allocator given at construction; release() gives
/// them back (the destructor does too).
class MetadataCollector final : public SkippedPropertySink {
 public:
  explicit MetadataCollector(Allocator& allocator) : allocator_(allocator) {}
  ~MetadataCollector() override { release(); }
  MetadataCollector(const MetadataCollector&) = delete;
  MetadataCollector& operator=(const MetadataCollector&) = delete;

  void onSkippedProperty(uint64_t id, const uint8_t* contents, uint32_t size,
                         uint32_t fileCount) override;
  void release();

  struct Slot {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t seen = 0;       // times the property appeared
    uint32_t fileCount = 0;  // entry count when it appeared
  };
  /// Indexed by id - ID_YK_MTIME.
  Slot slots[METADATA_PROPERTY_COUNT];
  /// ID_YK_MAX_DISTANCE, a property of the blocks rather than the entries.
  Slot maxDistance;
  bool outOfMemory = false;

 private:
  Allocator& allocator_;
};

/// Builds `fileCount` records (from `allocator`, null for 0 entries) from what
/// the collector kept: kind from the catalogue and the link property, times,
/// modes, owners and hard links where defined. The records and the owner names
/// they point to are one block: freeing `records` frees all. RES_NO_MEMORY
/// when the collector or this call ran out of memory; RES_BAD_ARCHIVE (and no
/// records) when a property is repeated, its contents are not exactly as long
/// as its size, a value is out of range, a link entry has no data, an owner
/// name holds a zero byte, or a hard link is not an empty file naming an
/// earlier file that is neither a link nor a hard link. The target's own bytes
/// are checked by whoever decodes them (see linkTargetValid).
[[nodiscard]] ResultCode readEntryMetadata(const MetadataCollector& collector,
                                           const Catalogue& catalogue, EntryMetadata*& records,
                                           Allocator& allocator);

/// The largest distance of each of the catalogue's `blockCount` blocks
/// (`distances` from `allocator`, null for 0 blocks): 1 means the previous
/// byte, 0 a block that copies nothing, DISTANCE_NOT_RECORDED where the
/// property is absent or leaves the block undefined. RES_NO_MEMORY as for
/// readEntryMetadata; RES_BAD_ARCHIVE (and no array) when the property is
/// repeated, its contents are not exactly as long as its size, or a value is
/// 2^32 or more or beyond its block's output size.
[[nodiscard]] ResultCode readBlockMaxDistances(const MetadataCollector& collector,
                                               const Catalogue& catalogue, uint64_t*& distances,
                                               Allocator& allocator);

/// A stored link target is usable when it is non-empty and has no zero byte.
[[nodiscard]] bool linkTargetValid(const uint8_t* target, uint32_t size);

}  // namespace ykdec
