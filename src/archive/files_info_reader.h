// files_info_reader.h: reads a plain header into an ArchiveIndex.
//
// parseHeader skips the archive properties, hands the main streams to the
// streams-info reader, reads the files section (entry count, empty-stream
// and empty-file flags, names), gives every entry with data its member's
// size and CRC, and builds the derived maps. Names are stored as
// zero-terminated UTF-8, converted from the header's UTF-16LE.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "archive/header_reader.h"
#include "archive/property_sink.h"
#include "io/allocator.h"
#include "io/result_code.h"

namespace ykdec {

/// The cursor stands just after ID_HEADER; the index is reset with headerEnd
/// set. Catalogue, entries, names and maps come from mainAlloc; the scratch
/// vectors come from tempAlloc and are back there on every outcome. After a
/// failure what the index holds is released with archiveIndexRelease.
/// More entries with data than members is RES_BAD_ARCHIVE; an entry without
/// data beyond the empty-file flags read is a directory. `sink`, when
/// given, sees every files-section property that is skipped; results are
/// the same with and without it.
[[nodiscard]] ResultCode parseHeader(HeaderCursor& c, ArchiveIndex& index, Allocator& mainAlloc,
                                     Allocator& tempAlloc, SkippedPropertySink* sink = nullptr);

/// Converts one zero-terminated UTF-16LE name per entry, back to back, into
/// each entry's `name` (replacing an earlier one). An entry for which fewer
/// than 2 bytes remain gets no name; a name that reaches the end of the
/// header without its zero unit is still stored zero-terminated. A lone or
/// reversed surrogate is RES_BAD_ARCHIVE.
[[nodiscard]] ResultCode convertNames(HeaderCursor& c, uint32_t count, FileEntry* entries,
                                      Allocator& allocator);

}  // namespace ykdec
