// files_info_reader.cpp: the files section, entry assembly and names.
#include "archive/files_info_reader.h"

#include "archive/streams_info_reader.h"

namespace ykdec {

namespace {

constexpr uint32_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr uint32_t LOW_SURROGATE_FIRST = 0xDC00;
constexpr uint32_t SURROGATE_END = 0xE000;

uint32_t unitAt(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | p[1] << 8; }

// Number of UTF-8 trail bytes for a code point of 0x80 or more.
uint32_t trailBytes(uint32_t v) {
  if (v < 0x800) return 1;
  if (v < 0x10000) return 2;
  return 3;
}

// Takes the code point whose first unit `u` has been read at `p - 2`,
// consuming the second unit of a surrogate pair. The pair is checked here,
// so the converting pass may rely on it.
ResultCode codePointAt(uint32_t u, const uint8_t*& p, uint32_t& left, uint32_t& v) {
  if (u < HIGH_SURROGATE_FIRST || u >= SURROGATE_END) {
    v = u;
    return RES_OK;
  }
  YK_FAIL_IF(u >= LOW_SURROGATE_FIRST || left < 2, RES_BAD_ARCHIVE);
  const uint32_t low = unitAt(p);
  YK_FAIL_IF(low < LOW_SURROGATE_FIRST || low >= SURROGATE_END, RES_BAD_ARCHIVE);
  p += 2;
  left -= 2;
  v = 0x10000 + ((u - HIGH_SURROGATE_FIRST) << 10) + (low - LOW_SURROGATE_FIRST);
  return RES_OK;
}

// Bytes of the UTF-8 form of the name at the cursor, its zero included;
// `terminated` tells whether a zero unit ends it before the header does.
ResultCode measureName(const HeaderCursor& c, uint32_t& size, bool& terminated) {
  const uint8_t* p = c.next;
  uint32_t left = c.remaining;
  size = 0;
  terminated = false;
  while (left >= 2) {
    const uint32_t u = unitAt(p);
    p += 2;
    left -= 2;
    ++size;
    if (u == 0) {
      terminated = true;
      return RES_OK;
    }
    if (u < 0x80) continue;
    uint32_t v = 0;
    YK_RETURN_IF_ERROR(codePointAt(u, p, left, v));
    size += trailBytes(v);
  }
  return RES_OK;
}

// Writes the measured name; the cursor ends after its zero unit.
void convertName(HeaderCursor& c, char* out) {
  static constexpr uint8_t LEAD_BYTE[4] = {0x00, 0xC0, 0xE0, 0xF0};
  auto* dest = reinterpret_cast<uint8_t*>(out);
  while (c.remaining >= 2) {
    const uint32_t u = unitAt(c.next);
    c.next += 2;
    c.remaining -= 2;
    if (u < 0x80) {
      *dest++ = static_cast<uint8_t>(u);
      if (u == 0) return;
      continue;
    }
    uint32_t v = 0;
    (void)codePointAt(u, c.next, c.remaining, v);  // validated by measureName
    const uint32_t t = trailBytes(v);
    *dest++ = static_cast<uint8_t>((v >> (6 * t)) + LEAD_BYTE[t]);
    for (uint32_t j = t; j-- > 0;) *dest++ = static_cast<uint8_t>(0x80 + ((v >> (6 * j)) & 0x3F));
  }
  *dest = 0;  // the header ended before the name's zero unit
}

// Scratch vectors of one parseHeader call, all from tempAlloc.
struct FilesScratch {
  MemberList members{0, nullptr, nullptr, nullptr, nullptr};
  uint8_t* emptyStreams = nullptr;
  uint32_t emptyStreamCount = 0;
  uint8_t* emptyFiles = nullptr;
  uint32_t emptyFileFlags = 0;  // entries of emptyFiles

  void release(Allocator& tempAlloc) {
    memberListRelease(members, tempAlloc);
    tempAlloc.free(emptyStreams);
    tempAlloc.free(emptyFiles);
  }
};

// Entries with data that the blocks can take: beyond it, the assembly or
// the derived maps refuse the header.
uint64_t memberCapacity(const Catalogue& cat, uint32_t memberTotal) {
  uint64_t capacity = 0;
  for (uint32_t b = 0; b < cat.blockCount && cat.blocks != nullptr; ++b)
    capacity += cat.blocks[b].memberCount;
  return capacity < memberTotal ? capacity : memberTotal;
}

ResultCode readFileProperties(HeaderCursor& c, Catalogue& cat, FilesScratch& s,
                              Allocator& mainAlloc, Allocator& tempAlloc,
                              SkippedPropertySink* sink) {
  for (;;) {
    uint64_t id = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
    if (id == ID_END) return RES_OK;
    uint64_t size = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, size));
    // For the properties used here the size is not needed: their contents
    // say where they end.
    if (id == ID_EMPTY_STREAM) {
      freeAndNull(s.emptyStreams, tempAlloc);
      YK_RETURN_IF_ERROR(cursorReadBitVector(c, cat.fileCount, s.emptyStreams, tempAlloc));
      s.emptyStreamCount = 0;
      for (uint32_t f = 0; f < cat.fileCount; ++f) s.emptyStreamCount += s.emptyStreams[f];
    } else if (id == ID_EMPTY_FILE) {
      freeAndNull(s.emptyFiles, tempAlloc);
      s.emptyFileFlags = 0;
      YK_RETURN_IF_ERROR(cursorReadBitVector(c, s.emptyStreamCount, s.emptyFiles, tempAlloc));
      s.emptyFileFlags = s.emptyStreamCount;
    } else if (id == ID_NAMES) {
      YK_RETURN_IF_ERROR(cursorReadExternalByte(c));
      YK_RETURN_IF_ERROR(convertNames(c, cat.fileCount, cat.files, mainAlloc));
    } else {
      if (sink != nullptr && size <= c.remaining)
        sink->onSkippedProperty(id, c.next, static_cast<uint32_t>(size), cat.fileCount);
      YK_RETURN_IF_ERROR(cursorSkip(c, size));
    }
  }
}

// Gives entries with data the members in order, and tells directories from
// empty files.
ResultCode assembleEntries(Catalogue& cat, const FilesScratch& s) {
  uint32_t member = 0;
  uint32_t empty = 0;
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    FileEntry& entry = cat.files[f];
    entry.hasData = s.emptyStreams == nullptr || s.emptyStreams[f] == 0 ? 1 : 0;
    if (entry.hasData != 0) {
      YK_FAIL_IF(member >= s.members.memberTotal, RES_BAD_ARCHIVE);  // more files than members
      entry.isDir = 0;
      entry.size = s.members.memberSizes[member];
      entry.sizeHigh =
          s.members.memberSizesHigh != nullptr ? s.members.memberSizesHigh[member] : 0;
      entry.crc = s.members.memberCrcs[member];
      entry.crcDefined = s.members.memberCrcDefined[member];
      ++member;
    } else {
      // Without a flag of its own (no ID_EMPTY_FILE, or one read before a
      // longer ID_EMPTY_STREAM) an entry without data is a directory.
      const bool emptyFile = s.emptyFiles != nullptr && empty < s.emptyFileFlags &&
                             s.emptyFiles[empty] != 0;
      entry.isDir = emptyFile ? 0 : 1;
      ++empty;
      entry.size = 0;
      entry.sizeHigh = 0;
      entry.crcDefined = 0;
    }
  }
  return RES_OK;
}

ResultCode parseHeaderBody(HeaderCursor& c, ArchiveIndex& index, FilesScratch& s,
                           Allocator& mainAlloc, Allocator& tempAlloc, SkippedPropertySink* sink) {
  Catalogue& cat = index.catalogue;
  uint64_t id = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  if (id == ID_ARCHIVE_PROPS) {
    YK_RETURN_IF_ERROR(cursorSkipArchiveProps(c));
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  }
  if (id == ID_MAIN_STREAMS) {
    uint64_t dataOffset = 0;
    YK_RETURN_IF_ERROR(parseStreamsInfo(c, dataOffset, cat, s.members, mainAlloc, tempAlloc));
    const uint64_t dataStart = dataOffset + index.headerEnd;  // modulo 2^64
    index.dataStart = static_cast<uint32_t>(dataStart);
    index.dataStartHigh = highWord(dataStart);
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  }
  if (id == ID_END) return RES_OK;
  YK_FAIL_IF(id != ID_FILES, RES_BAD_ARCHIVE);

  YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, cat.fileCount));
  // Entries beyond what the members can take must be marked as having no
  // data by an ID_EMPTY_STREAM vector of one bit per entry; when that vector
  // cannot fit in what is left, the header fails anyway.
  YK_FAIL_IF(cat.fileCount > memberCapacity(cat, s.members.memberTotal) &&
                 (static_cast<uint64_t>(cat.fileCount) + 7) / 8 > c.remaining,
             RES_BAD_ARCHIVE);
  YK_RETURN_IF_ERROR(allocArrayOf(cat.files, cat.fileCount, mainAlloc));
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    fileEntryReset(cat.files[f]);
    cat.files[f].size = 0;
    cat.files[f].crc = 0;
  }
  YK_RETURN_IF_ERROR(readFileProperties(c, cat, s, mainAlloc, tempAlloc, sink));
  YK_RETURN_IF_ERROR(assembleEntries(cat, s));
  return buildDerivedMaps(index, mainAlloc);
}

}  // namespace

ResultCode convertNames(HeaderCursor& c, uint32_t count, FileEntry* entries,
                        Allocator& allocator) {
  for (uint32_t f = 0; f < count; ++f) {
    uint32_t size = 0;
    bool terminated = false;
    YK_RETURN_IF_ERROR(measureName(c, size, terminated));
    FileEntry& entry = entries[f];
    freeAndNull(entry.name, allocator);  // a repeated ID_NAMES replaces the names
    if (size == 0) continue;
    if (!terminated) ++size;  // room for the zero the header left out
    entry.name = static_cast<char*>(allocator.alloc(size));
    YK_FAIL_IF(entry.name == nullptr, RES_NO_MEMORY);
    convertName(c, entry.name);
  }
  return RES_OK;
}

ResultCode parseHeader(HeaderCursor& c, ArchiveIndex& index, Allocator& mainAlloc,
                       Allocator& tempAlloc, SkippedPropertySink* sink) {
  FilesScratch scratch;
  const ResultCode rc = parseHeaderBody(c, index, scratch, mainAlloc, tempAlloc, sink);
  scratch.release(tempAlloc);
  return rc;
}

}  // namespace ykdec
