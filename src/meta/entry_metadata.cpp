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
  const uint32_t bytes = static_cast<uint32_t>((static_cast<uint64_t>(count) + 7) / 8);
  if (size - pos < bytes) return RES_BAD_ARCHIVE;
  out = DefinedVector{data + pos, 0};
  for (uint32_t f = 0; f < count; ++f) out.definedCount += (out.bits[f >> 3] >> (7 - (f & 7))) & 1;
  pos += bytes;
  return RES_OK;
}

bool isDefined(const DefinedVector& v, uint32_t f) {
  return v.bits == nullptr || ((v.bits[f >> 3] >> (7 - (f & 7))) & 1) != 0;
}

uint64_t loadLe(const uint8_t* p, uint32_t bytes) {
  uint64_t v = 0;
  for (uint32_t i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Checks a slot's basic shape: at most once, for this catalogue's entries.
ResultCode slotUsable(const MetadataCollector::Slot& slot, uint32_t fileCount, bool& present) {
  present = slot.seen != 0;
  if (slot.seen > 1) return RES_BAD_ARCHIVE;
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

ResultCode fillRecords(const MetadataCollector& collector, const Catalogue& cat,
                       EntryMetadata* records) {
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    records[f] = EntryMetadata{
        0, 0, 0, cat.files[f].isDir != 0 ? uint8_t{ENTRY_DIR} : uint8_t{ENTRY_FILE}, 0, 0};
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
  return readValues(collector.slots[2], cat.fileCount, 0,
                    [&](uint32_t f, const uint8_t*) -> ResultCode {
                      const FileEntry& entry = cat.files[f];
                      if (entry.hasData == 0 || entry.size == 0) return RES_BAD_ARCHIVE;
                      records[f].kind = ENTRY_LINK;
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
  if (id != ID_YK_MAX_DISTANCE && (id < ID_YK_MTIME || id > ID_YK_LINK)) return;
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
  YK_RETURN_IF_ERROR(allocArrayOf(records, catalogue.fileCount, allocator));
  const ResultCode rc = fillRecords(collector, catalogue, records);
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
  return size != 0 && std::memchr(target, 0, size) == nullptr;
}

}  // namespace ykdec
