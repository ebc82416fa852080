// entry_metadata.cpp: copying and decoding the metadata properties.
#include "meta/entry_metadata.h"

#include <cstring>

#include "archive/header_reader.h"

namespace ykdec {
namespace {

// A defined vector as the properties store it: allDefined, or a bit vector
// most significant bit first. `pos` ends just after it.
struct DefinedVector {
  const uint8_t* bits;  // null when every entry is defined
  uint32_t definedCount;
};

ResultCode readDefined(const uint8_t* data, uint32_t size, uint32_t count, uint32_t& pos,
                       DefinedVector& out) {
  if (size < 1) return RES_BAD_ARCHIVE;
  pos = 1;
  if (data[0] != 0) {
    out = DefinedVector{nullptr, count};
    return RES_OK;
  }
  // The sum is widened because count + 7 could wrap in 32 bits. Ten entries give (10 + 7) / 8 = 2
  // bytes.
  const uint32_t bytes = static_cast<uint32_t>((static_cast<uint64_t>(count) + 7) / 8);
  if (size - pos < bytes) return RES_BAD_ARCHIVE;
  out = DefinedVector{data + pos, 0};
  // Entry 10 is read from byte 10 >> 3 = 1 with a shift of 7 - 2 = 5, that is mask 0x20.
  for (uint32_t f = 0; f < count; ++f) out.definedCount += (out.bits[f >> 3] >> (7 - (f & 7))) & 1;
  pos += bytes;
  return RES_OK;
}

bool isDefined(const DefinedVector& v, uint32_t f) {
  return v.bits == nullptr || ((v.bits[f >> 3] >> (7 - (f & 7))) & 1) != 0;
}

// Goes from the last byte down, so the bytes 34 12 give first 0x12 and then 0x1234. `bytes` may be
// at most 8, or the high ones are shifted out.
uint64_t loadLe(const uint8_t* p, uint32_t bytes) {
  uint64_t v = 0;
  for (uint32_t i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Checks a slot's basic shape: at most once, for this catalogue's entries.
ResultCode slotUsable(const MetadataCollector::Slot& slot, uint32_t fileCount, bool& present) {
  present = slot.seen != 0;
  if (slot.seen > 1) return RES_BAD_ARCHIVE;
  // The bit vector is as long as the entry count requires, so a slot recorded under another count
  // would be read with the wrong layout.
  if (present && slot.fileCount != fileCount) return RES_BAD_ARCHIVE;
  return RES_OK;
}

// Reads the values of one property whose entries each take `valueSize`
// bytes, calling store(f, p) for every defined entry.
template <typename Store>
ResultCode readValues(const MetadataCollector::Slot& slot, uint32_t fileCount,
                      uint32_t valueSize, Store store) {
  bool present = false;
  YK_RETURN_IF_ERROR(slotUsable(slot, fileCount, present));
  if (!present) return RES_OK;
  uint32_t pos = 0;
  DefinedVector defined{};
  YK_RETURN_IF_ERROR(readDefined(slot.data, slot.size, fileCount, pos, defined));
  // The length must match exactly: 3 defined entries of 12 bytes need 36 bytes after the vector.
  // This is the bounds check for the loop below, and 64-bit arithmetic keeps the product from
  // wrapping.
  if (static_cast<uint64_t>(slot.size - pos) !=
      static_cast<uint64_t>(defined.definedCount) * valueSize) {
    return RES_BAD_ARCHIVE;
  }
  for (uint32_t f = 0; f < fileCount; ++f) {
    if (!isDefined(defined, f)) continue;
    YK_RETURN_IF_ERROR(store(f, slot.data + pos));
    pos += valueSize;
  }
  return RES_OK;
}

// One owner name: its length, then that many bytes, none of them zero. The
// copy goes to `names` with a terminating zero; `names` moves past it.
ResultCode readOwnerName(HeaderCursor& c, char*& names, const char*& out) {
  uint64_t length = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(c, length));
  if (length > c.remaining) return RES_BAD_ARCHIVE;
  const auto n = static_cast<uint32_t>(length);
  if (std::memchr(c.next, 0, n) != nullptr) return RES_BAD_ARCHIVE;
  std::memcpy(names, c.next, n);
  names[n] = 0;
  out = names;
  names += n + 1;
  return cursorSkip(c, n);
}

// Reads the values of a property whose entries each hold variable-length
// fields, calling store(f, cursor) for every defined entry; the fields must
// use up the contents exactly.
template <typename Store>
ResultCode readFields(const MetadataCollector::Slot& slot, uint32_t fileCount, Store store) {
  bool present = false;
  YK_RETURN_IF_ERROR(slotUsable(slot, fileCount, present));
  if (!present) return RES_OK;
  uint32_t pos = 0;
  DefinedVector defined{};
  YK_RETURN_IF_ERROR(readDefined(slot.data, slot.size, fileCount, pos, defined));
  HeaderCursor c{slot.data + pos, slot.size - pos};
  for (uint32_t f = 0; f < fileCount; ++f) {
    if (isDefined(defined, f)) YK_RETURN_IF_ERROR(store(f, c));
  }
  return c.remaining == 0 ? RES_OK : RES_BAD_ARCHIVE;
}

// `names` has room for every owner name with its zero: the owner property's
// size is enough, since each entry's names come with at least four bytes of
// numbers and lengths.
ResultCode fillRecords(const MetadataCollector& collector, const Catalogue& cat,
                       EntryMetadata* records, char* names) {
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    EntryMetadata& m = records[f];
    m = EntryMetadata{};
    m.kind = cat.files[f].isDir != 0 ? uint8_t{ENTRY_DIR} : uint8_t{ENTRY_FILE};
    m.user = "";
    m.group = "";
    m.hardLinkTo = NO_HARD_LINK;
  }
  YK_RETURN_IF_ERROR(readValues(collector.slots[0], cat.fileCount, 12,
                                [&](uint32_t f, const uint8_t* p) -> ResultCode {
                                  const uint32_t nanos = static_cast<uint32_t>(loadLe(p + 8, 4));
                                  if (nanos >= NANOS_PER_SECOND) return RES_BAD_ARCHIVE;
                                  records[f].mtimeSeconds = static_cast<int64_t>(loadLe(p, 8));
                                  records[f].mtimeNanos = nanos;
                                  records[f].mtimeDefined = 1;
                                  return RES_OK;
                                }));
  YK_RETURN_IF_ERROR(readValues(collector.slots[1], cat.fileCount, 4,
                                [&](uint32_t f, const uint8_t* p) -> ResultCode {
                                  const uint32_t mode = static_cast<uint32_t>(loadLe(p, 4));
                                  if ((mode & ~MODE_BITS) != 0) return RES_BAD_ARCHIVE;
                                  records[f].mode = mode;
                                  records[f].modeDefined = 1;
                                  return RES_OK;
                                }));
  YK_RETURN_IF_ERROR(readValues(collector.slots[2], cat.fileCount, 0,
                                [&](uint32_t f, const uint8_t*) -> ResultCode {
                                  const FileEntry& entry = cat.files[f];
                                  if (entry.hasData == 0 || entry.size == 0) return RES_BAD_ARCHIVE;
                                  records[f].kind = ENTRY_LINK;
                                  return RES_OK;
                                }));
  YK_RETURN_IF_ERROR(readFields(collector.slots[3], cat.fileCount,
                                [&](uint32_t f, HeaderCursor& c) -> ResultCode {
                                  uint64_t uid = 0;
                                  uint64_t gid = 0;
                                  YK_RETURN_IF_ERROR(cursorReadNumber(c, uid));
                                  YK_RETURN_IF_ERROR(cursorReadNumber(c, gid));
                                  if (uid > UINT32_MAX || gid > UINT32_MAX) return RES_BAD_ARCHIVE;
                                  EntryMetadata& m = records[f];
                                  m.uid = static_cast<uint32_t>(uid);
                                  m.gid = static_cast<uint32_t>(gid);
                                  YK_RETURN_IF_ERROR(readOwnerName(c, names, m.user));
                                  YK_RETURN_IF_ERROR(readOwnerName(c, names, m.group));
                                  m.ownerDefined = 1;
                                  return RES_OK;
                                }));
  // A hard link names an earlier plain file (not a link, not itself a hard
  // link), so that the file it names is always restored before it, from data
  // of its own or as an empty file; its own entry is an empty file.
  return readFields(collector.slots[4], cat.fileCount,
                    [&](uint32_t f, HeaderCursor& c) -> ResultCode {
                      uint64_t target = 0;
                      YK_RETURN_IF_ERROR(cursorReadNumber(c, target));
                      if (target >= f) return RES_BAD_ARCHIVE;
                      const auto t = static_cast<uint32_t>(target);
                      if (records[f].kind != ENTRY_FILE || cat.files[f].hasData != 0 ||
                          records[t].kind != ENTRY_FILE || records[t].hardLinkTo != NO_HARD_LINK) {
                        return RES_BAD_ARCHIVE;
                      }
                      records[f].hardLinkTo = t;
                      return RES_OK;
                    });
}

// The distances of the defined blocks, in block order, each a variable-length
// number that must fit the block.
ResultCode fillDistances(const MetadataCollector::Slot& slot, const Catalogue& cat,
                         uint64_t* distances) {
  for (uint32_t b = 0; b < cat.blockCount; ++b) distances[b] = DISTANCE_NOT_RECORDED;
  if (slot.seen == 0) return RES_OK;
  if (slot.seen > 1) return RES_BAD_ARCHIVE;
  uint32_t pos = 0;
  DefinedVector defined{};
  YK_RETURN_IF_ERROR(readDefined(slot.data, slot.size, cat.blockCount, pos, defined));
  HeaderCursor cursor{slot.data + pos, slot.size - pos};
  for (uint32_t b = 0; b < cat.blockCount; ++b) {
    if (!isDefined(defined, b)) continue;
    uint64_t value = 0;
    if (cursorReadNumber(cursor, value) != RES_OK) return RES_BAD_ARCHIVE;
    if (value > UINT32_MAX || value > blockOutputSize(cat.blocks[b])) return RES_BAD_ARCHIVE;
    distances[b] = value;
  }
  return cursor.remaining == 0 ? RES_OK : RES_BAD_ARCHIVE;
}

}  // namespace

void MetadataCollector::onSkippedProperty(uint64_t id, const uint8_t* contents, uint32_t size,
                                          uint32_t fileCount) {
  if (id != ID_YK_MAX_DISTANCE && (id < ID_YK_MTIME || id >= ID_YK_MTIME + METADATA_PROPERTY_COUNT)) {
    return;
  }
  Slot& slot = id == ID_YK_MAX_DISTANCE ? maxDistance : slots[id - ID_YK_MTIME];
  if (++slot.seen > 1) return;  // refused later; the first copy is enough to say so
  slot.fileCount = fileCount;
  slot.size = size;
  if (size == 0) return;
  slot.data = static_cast<uint8_t*>(allocator_.alloc(size));
  if (slot.data == nullptr) {
    outOfMemory = true;
    return;
  }
  std::memcpy(slot.data, contents, size);
}

void MetadataCollector::release() {
  for (Slot& slot : slots) {
    allocator_.free(slot.data);
    slot = Slot{};
  }
  allocator_.free(maxDistance.data);
  maxDistance = Slot{};
  outOfMemory = false;
}

ResultCode readEntryMetadata(const MetadataCollector& collector, const Catalogue& catalogue,
                             EntryMetadata*& records, Allocator& allocator) {
  records = nullptr;
  if (collector.outOfMemory) return RES_NO_MEMORY;
  if (catalogue.fileCount == 0) return RES_OK;
  // The records, then the owner names they point to, in one block.
  const uint64_t recordBytes = uint64_t{catalogue.fileCount} * sizeof(EntryMetadata);
  const uint64_t total = recordBytes + collector.slots[3].size;
  if (total > UINT32_MAX) return RES_NO_MEMORY;
  void* block = allocator.alloc(static_cast<uint32_t>(total));
  if (block == nullptr) return RES_NO_MEMORY;
  records = static_cast<EntryMetadata*>(block);
  char* names = static_cast<char*>(block) + recordBytes;
  const ResultCode rc = fillRecords(collector, catalogue, records, names);
  if (rc != RES_OK) freeAndNull(records, allocator);
  return rc;
}

ResultCode readBlockMaxDistances(const MetadataCollector& collector, const Catalogue& catalogue,
                                 uint64_t*& distances, Allocator& allocator) {
  distances = nullptr;
  if (collector.outOfMemory) return RES_NO_MEMORY;
  YK_RETURN_IF_ERROR(allocArrayOf(distances, catalogue.blockCount, allocator));
  const ResultCode rc = fillDistances(collector.maxDistance, catalogue, distances);
  if (rc != RES_OK) freeAndNull(distances, allocator);
  return rc;
}

bool linkTargetValid(const uint8_t* target, uint32_t size) {
  // The size test comes first, so memchr is not called for an empty target; a zero byte would cut
  // the target short as a C string.
  return size != 0 && std::memchr(target, 0, size) == nullptr;
}

}  // namespace ykdec
