// header_encoding.h: the streams info and the files section of a header, from the writer's
// plan. Shared by writeArchive's plain header and every packed-header level.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/archive_writer.h"
#include "writer/header_builder.h"
#include "writer/test_writer_options.h"

namespace ykdec::tools {

/// What the streams info says about one block once it is packed; the bytes themselves are
/// already on their way to the sink.
struct BlockRecord {
  WriterMethod method = WriterMethod::copy;
  std::vector<uint8_t> props;  // coder properties; empty for Copy
  uint64_t packedSize = 0;
  uint32_t packedCrc = 0;
  uint64_t outputSize = 0;
  bool crcDefined = false;
  uint32_t crc = 0;
  std::vector<uint64_t> memberSizes;
  std::vector<bool> memberCrcDefined;
  std::vector<uint32_t> memberCrcs;
  uint32_t maxDistance = 0;  // the farthest its stream copies from; 0 for Copy
};

/// Number of bytes an entry stores: `data`, or `sourceSize` when a reader or source supplies them.
[[nodiscard]] uint64_t entryDataSize(const WriterEntry& entry);

/// True when the entry's bytes are a member of some block.
[[nodiscard]] bool entryHasData(const WriterEntry& entry, const EntryQuirks& quirks = {});

/// One streams info from its ID_PACK_INFO to its closing ID_END. The packed streams lie
/// back to back from `dataOffset` on, one per block. `withMembers` adds the members section.
void writeStreamsInfo(HeaderBuilder& h, uint64_t dataOffset, const std::vector<BlockRecord>& blocks,
                      const TestWriterOptions& options, bool withMembers);

/// The files section from ID_FILES to its ID_END. With metadata (some entry has a time,
/// mode or link flag) it records `blocks`' largest distances too.
void writeFilesSection(HeaderBuilder& h, const std::vector<WriterEntry>& entries,
                       const std::vector<BlockRecord>& blocks, const TestWriterOptions& options);

}  // namespace ykdec::tools
