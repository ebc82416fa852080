// header_encoding.cpp: the streams info and the files section of a header.
#include "writer/header_encoding.h"

#include <algorithm>

namespace ykdec::tools {
namespace {

using namespace format;

void writeFiller(HeaderBuilder& h, const TestWriterOptions& options) {
  if (options.unknownPropsBeforeSize) h.property(ID_WRITER_FILLER, {0xAA, 0xBB});
}

void writeCoder(HeaderBuilder& h, const BlockRecord& block, const TestWriterOptions& options) {
  const bool rcm = block.method == WriterMethod::rcm;
  const uint8_t* id = rcm ? RCM_METHOD_BYTES : COPY_METHOD_BYTES;
  const uint8_t idLength = rcm ? sizeof RCM_METHOD_BYTES : sizeof COPY_METHOD_BYTES;
  uint8_t flags = idLength;
  if (options.explicitStreamCounts) flags |= 0x10;
  if (!block.props.empty()) flags |= 0x20;
  if (options.coderFlagBit6) flags |= 0x40;
  if (options.alternativeMethods) flags |= 0x80;
  h.byte(flags).bytes(id, idLength);
  if (options.explicitStreamCounts) h.number(1).number(1);
  if (!block.props.empty()) h.number(block.props.size()).bytes(block.props);
  if (options.alternativeMethods) {
    // Two records chained by bit 7: the first with counts and properties, the second bare.
    h.byte(0x80 | 0x20 | 0x10 | 1).byte(0x07).number(1).number(1).number(2).bytes({0xAA, 0xBB});
    h.byte(0x01).byte(0x06);
  }
}

void writePackedStreams(HeaderBuilder& h, uint64_t dataOffset,
                        const std::vector<BlockRecord>& blocks, const TestWriterOptions& options) {
  h.id(ID_PACK_INFO).number(dataOffset).number(blocks.size());
  writeFiller(h, options);
  h.id(ID_SIZE);
  for (const BlockRecord& block : blocks) h.number(block.packedSize);
  if (options.packedCrcs) {
    std::vector<uint32_t> crcs;
    for (const BlockRecord& block : blocks) crcs.push_back(block.packedCrc);
    h.id(ID_CRC).crcList(crcs);
  }
  h.id(ID_END);
}

void writeBlocks(HeaderBuilder& h, const std::vector<BlockRecord>& blocks,
                 const TestWriterOptions& options) {
  h.id(ID_BLOCKS_INFO);
  writeFiller(h, options);
  h.id(ID_BLOCK).number(blocks.size()).byte(0);
  for (const BlockRecord& block : blocks) {
    h.number(1);  // one coder, one packed stream, no links
    writeCoder(h, block, options);
  }
  writeFiller(h, options);
  h.id(ID_BLOCK_OUT_SIZES);
  for (const BlockRecord& block : blocks) h.number(block.outputSize);
  std::vector<bool> defined;
  std::vector<uint32_t> crcs;
  for (const BlockRecord& block : blocks) {
    defined.push_back(block.crcDefined);
    crcs.push_back(block.crc);
  }
  if (std::find(defined.begin(), defined.end(), true) != defined.end()) {
    h.id(ID_CRC).crcList(defined, crcs);
  }
  h.id(ID_END);
}

void writeMembers(HeaderBuilder& h, const std::vector<BlockRecord>& blocks,
                  const TestWriterOptions& options) {
  h.id(ID_MEMBERS_INFO);
  // Without counts the reader gives every block one member.
  const bool allSingle = std::all_of(blocks.begin(), blocks.end(), [](const BlockRecord& b) {
    return b.memberSizes.size() == 1;
  });
  if (!allSingle || options.alwaysWriteMemberCounts) {
    h.id(ID_MEMBER_COUNTS);
    for (const BlockRecord& block : blocks) h.number(block.memberSizes.size());
  }
  writeFiller(h, options);
  const bool anyMulti = std::any_of(blocks.begin(), blocks.end(), [](const BlockRecord& b) {
    return b.memberSizes.size() > 1;
  });
  if (anyMulti) {
    // The last member of each block takes what the others leave of the block's output.
    h.id(ID_SIZE);
    for (const BlockRecord& block : blocks) {
      for (size_t m = 0; m + 1 < block.memberSizes.size(); ++m) h.number(block.memberSizes[m]);
    }
  }
  // The list leaves out every block of exactly one member whose block CRC is known: that
  // member takes the block's CRC. It is written even when it ends up empty, since only a
  // list makes the reader give those members their block's CRC.
  size_t memberTotal = 0;
  std::vector<bool> defined;
  std::vector<uint32_t> crcs;
  for (const BlockRecord& block : blocks) {
    memberTotal += block.memberSizes.size();
    if (block.memberSizes.size() == 1 && block.crcDefined) continue;
    defined.insert(defined.end(), block.memberCrcDefined.begin(), block.memberCrcDefined.end());
    crcs.insert(crcs.end(), block.memberCrcs.begin(), block.memberCrcs.end());
  }
  if (options.memberCrcs && memberTotal != 0) h.id(ID_CRC).crcList(defined, crcs);
  h.id(ID_END);
}

/// A metadata property: the defined vector over all entries, then the value of each defined
/// entry appended by `value`. Nothing is written when no entry is defined.
template <typename Has, typename Value>
void writeMetadataProperty(HeaderBuilder& h, uint64_t propertyId,
                           const std::vector<WriterEntry>& entries, uint32_t pad, Has has,
                           Value value) {
  std::vector<bool> defined;
  for (const WriterEntry& entry : entries) defined.push_back(has(entry));
  if (std::find(defined.begin(), defined.end(), true) == defined.end()) return;
  HeaderBuilder contents(pad);
  contents.definedVector(defined);
  for (const WriterEntry& entry : entries) {
    if (has(entry)) value(contents, entry);
  }
  h.property(propertyId, contents.take());
}

// Every block's largest distance (0 for Copy blocks), all defined, so that a reader with
// that much history decodes each block without reading any of it back.
void writeMaxDistances(HeaderBuilder& h, const std::vector<BlockRecord>& blocks, uint32_t pad) {
  if (blocks.empty()) return;
  HeaderBuilder contents(pad);
  contents.definedVector(std::vector<bool>(blocks.size(), true));
  for (const BlockRecord& block : blocks) contents.number(block.maxDistance);
  h.property(ID_YK_MAX_DISTANCE, contents.take());
}

void writeMetadata(HeaderBuilder& h, const std::vector<WriterEntry>& entries,
                   const std::vector<BlockRecord>& blocks, uint32_t pad) {
  const bool withMetadata = std::any_of(entries.begin(), entries.end(), [](const WriterEntry& e) {
    return e.mtime.has_value() || e.mode.has_value() || e.isLink || e.owner.has_value() ||
           e.hardLinkTo.has_value();
  });
  writeMetadataProperty(
      h, ID_YK_MTIME, entries, pad, [](const WriterEntry& e) { return e.mtime.has_value(); },
      [](HeaderBuilder& c, const WriterEntry& e) {
        c.u64(static_cast<uint64_t>(e.mtime->seconds)).u32(e.mtime->nanoseconds);
      });
  writeMetadataProperty(
      h, ID_YK_MODE, entries, pad, [](const WriterEntry& e) { return e.mode.has_value(); },
      [](HeaderBuilder& c, const WriterEntry& e) { c.u32(*e.mode); });
  writeMetadataProperty(
      h, ID_YK_LINK, entries, pad, [](const WriterEntry& e) { return e.isLink; },
      [](HeaderBuilder&, const WriterEntry&) {});
  writeMetadataProperty(
      h, ID_YK_OWNER, entries, pad, [](const WriterEntry& e) { return e.owner.has_value(); },
      [](HeaderBuilder& c, const WriterEntry& e) {
        const EntryOwner& o = *e.owner;
        c.number(o.uid).number(o.gid);
        c.number(o.user.size()).bytes(reinterpret_cast<const uint8_t*>(o.user.data()), o.user.size());
        c.number(o.group.size()).bytes(reinterpret_cast<const uint8_t*>(o.group.data()), o.group.size());
      });
  writeMetadataProperty(
      h, ID_YK_HARDLINK, entries, pad, [](const WriterEntry& e) { return e.hardLinkTo.has_value(); },
      [](HeaderBuilder& c, const WriterEntry& e) { c.number(*e.hardLinkTo); });
  if (withMetadata) writeMaxDistances(h, blocks, pad);
}

std::vector<uint16_t> nameUnitsOf(const WriterEntry& entry, const EntryQuirks& quirks) {
  return quirks.rawNameUnits ? *quirks.rawNameUnits : utf8ToUtf16(entry.name);
}

}  // namespace

uint64_t entryDataSize(const WriterEntry& entry) {
  return entry.open || entry.source ? entry.sourceSize : entry.data.size();
}

bool entryHasData(const WriterEntry& entry, const EntryQuirks& quirks) {
  return !entry.isDir && (entryDataSize(entry) != 0 || quirks.emptyAsMember);
}

void writeStreamsInfo(HeaderBuilder& h, uint64_t dataOffset, const std::vector<BlockRecord>& blocks,
                      const TestWriterOptions& options, bool withMembers) {
  writePackedStreams(h, dataOffset, blocks, options);
  writeBlocks(h, blocks, options);
  if (withMembers && !blocks.empty()) writeMembers(h, blocks, options);
  h.id(ID_END);
}

void writeFilesSection(HeaderBuilder& h, const std::vector<WriterEntry>& entries,
                       const std::vector<BlockRecord>& blocks, const TestWriterOptions& options) {
  const uint32_t pad = options.numberPadding;
  const size_t count = entries.size();
  h.id(ID_FILES).number(count);

  if (options.unknownFileProperties) {
    // An ID whose low 32 bits read as ID_EMPTY_STREAM; its contents would mark every entry
    // as data-less if a reader compared only the low word.
    h.property(ID_WRITER_WIDE, std::vector<uint8_t>((count + 7) / 8, 0xFF));
  }
  std::vector<bool> emptyStream;
  std::vector<bool> emptyFile;
  for (size_t i = 0; i < count; ++i) {
    const bool hasData = entryHasData(entries[i], options.quirksOf(entries[i]));
    emptyStream.push_back(!hasData);
    if (!hasData) emptyFile.push_back(!entries[i].isDir);
  }
  if (!emptyFile.empty()) {
    h.property(ID_EMPTY_STREAM, HeaderBuilder(pad).bitVector(emptyStream).take());
    if (std::find(emptyFile.begin(), emptyFile.end(), true) != emptyFile.end()) {
      h.property(ID_EMPTY_FILE, HeaderBuilder(pad).bitVector(emptyFile).take());
    }
  }
  if (options.unknownFileProperties) {
    // Modification times: all defined, stored in place, one 64-bit value per entry.
    HeaderBuilder times(pad);
    times.definedVector(std::vector<bool>(count, true)).byte(0);
    for (size_t i = 0; i < count; ++i) times.u64(0x01D0000000000000ull + i);
    h.property(ID_WRITER_TIMES, times.take());
  }
  if (options.namesSection) {
    HeaderBuilder names(pad);
    names.byte(0);  // external byte: the names follow in place
    for (size_t i = 0; i < count; ++i) names.nameUnits(nameUnitsOf(entries[i], options.quirksOf(entries[i])));
    h.property(ID_NAMES, names.take());
  }
  writeMetadata(h, entries, blocks, pad);
  if (options.unknownFileProperties) {
    HeaderBuilder attributes(pad);
    attributes.definedVector(std::vector<bool>(count, true)).byte(0);
    for (const WriterEntry& entry : entries) attributes.u32(entry.isDir ? 0x10 : 0x20);
    h.property(ID_WRITER_ATTRIBUTES, attributes.take());
  }
  h.id(ID_END);
}

}  // namespace ykdec::tools
