// archive_writer.cpp: builds Yk archives in memory.
//
// The work runs in three steps: plan the blocks (which entries with data go into which
// block, in catalogue order, since member k belongs to the k-th entry with data), pack each
// block, then encode the header from the plan. A packed header repeats the last two steps
// on the header bytes themselves, once per level.
#include "writer/archive_writer.h"

#include <algorithm>
#include <limits>

#include "writer/block_packer.h"

namespace ykdec::tools {
namespace {

using namespace format;

constexpr size_t NO_ENTRY = std::numeric_limits<size_t>::max();

/// What the streams info says about one block.
struct BlockRecord {
  WriterMethod method = WriterMethod::copy;
  std::vector<uint8_t> props;   // coder properties; empty for Copy
  std::vector<uint8_t> packed;  // the packed stream; empty for Copy (it is the output)
  std::vector<uint8_t> output;  // the block's output
  bool crcDefined = false;
  uint32_t crc = 0;
  std::vector<uint64_t> memberSizes;
  std::vector<bool> memberCrcDefined;
  std::vector<uint32_t> memberCrcs;

  [[nodiscard]] const std::vector<uint8_t>& packedBytes() const {
    return method == WriterMethod::copy ? output : packed;
  }
};

bool entryHasData(const WriterEntry& entry) {
  return !entry.isDir && (!entry.data.empty() || entry.emptyAsMember);
}

/// Splits the entries with data into blocks: indices of entries, NO_ENTRY for a filler
/// member of size 0.
std::vector<std::vector<size_t>> planBlocks(const std::vector<WriterEntry>& entries,
                                            const WriterOptions& options) {
  std::vector<size_t> withData;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entryHasData(entries[i])) withData.push_back(i);
  }
  std::vector<std::vector<size_t>> plan;
  switch (options.layout) {
    case BlockLayout::solid:
      if (!withData.empty()) plan.push_back(withData);
      break;
    case BlockLayout::blockPerFile:
      for (const size_t index : withData) plan.push_back({index});
      break;
    case BlockLayout::explicitCounts: {
      size_t next = 0;
      for (const uint32_t count : options.blockMemberCounts) {
        std::vector<size_t>& block = plan.emplace_back();
        for (uint32_t m = 0; m < count; ++m) {
          block.push_back(next < withData.size() ? withData[next] : NO_ENTRY);
          ++next;
        }
      }
      break;
    }
  }
  return plan;
}

void packBlock(BlockRecord& block, WriterMethod method, const WriterOptions& options) {
  block.method = method;
  if (method == WriterMethod::rcm) {
    packRcm(block.output.data(), block.output.size(), options.propByte, options.endMarker,
            block.packed, block.props);
  }
}

void writeFiller(HeaderBuilder& h, const WriterOptions& options) {
  if (options.unknownPropsBeforeSize) h.property(ID_WRITER_FILLER, {0xAA, 0xBB});
}

void writeCoder(HeaderBuilder& h, const BlockRecord& block, const WriterOptions& options) {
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

/// One streams info from its ID_PACK_INFO to its closing ID_END. The packed streams lie
/// back to back from `dataOffset` on, one per block.
void writeStreamsInfo(HeaderBuilder& h, uint64_t dataOffset, const std::vector<BlockRecord>& blocks,
                      const WriterOptions& options, bool withMembers) {
  h.id(ID_PACK_INFO).number(dataOffset).number(blocks.size());
  writeFiller(h, options);
  h.id(ID_SIZE);
  for (const BlockRecord& block : blocks) h.number(block.packedBytes().size());
  if (options.packedCrcs) {
    std::vector<uint32_t> crcs;
    for (const BlockRecord& block : blocks) crcs.push_back(writerCrc(block.packedBytes()));
    h.id(ID_CRC).crcList(crcs);
  }
  h.id(ID_END);

  h.id(ID_BLOCKS_INFO);
  writeFiller(h, options);
  h.id(ID_BLOCK).number(blocks.size()).byte(0);
  for (const BlockRecord& block : blocks) {
    h.number(1);  // one coder, one packed stream, no links
    writeCoder(h, block, options);
  }
  writeFiller(h, options);
  h.id(ID_BLOCK_OUT_SIZES);
  for (const BlockRecord& block : blocks) h.number(block.output.size());
  std::vector<bool> blockDefined;
  std::vector<uint32_t> blockCrcs;
  for (const BlockRecord& block : blocks) {
    blockDefined.push_back(block.crcDefined);
    blockCrcs.push_back(block.crc);
  }
  if (std::find(blockDefined.begin(), blockDefined.end(), true) != blockDefined.end()) {
    h.id(ID_CRC).crcList(blockDefined, blockCrcs);
  }
  h.id(ID_END);

  if (withMembers && !blocks.empty()) {
    h.id(ID_MEMBERS_INFO);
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
  h.id(ID_END);
}

std::vector<uint16_t> nameUnitsOf(const WriterEntry& entry) {
  return entry.rawNameUnits ? *entry.rawNameUnits : utf8ToUtf16(entry.name);
}

void writeFilesSection(HeaderBuilder& h, const std::vector<WriterEntry>& entries,
                       const WriterOptions& options) {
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
  for (const WriterEntry& entry : entries) {
    emptyStream.push_back(!entryHasData(entry));
    if (!entryHasData(entry)) emptyFile.push_back(!entry.isDir);
  }
  if (!emptyFile.empty()) {
    h.property(ID_EMPTY_STREAM, HeaderBuilder(pad).bitVector(emptyStream).take());
    if (std::find(emptyFile.begin(), emptyFile.end(), true) != emptyFile.end()) {
      h.property(ID_EMPTY_FILE, HeaderBuilder(pad).bitVector(emptyFile).take());
    }
  }
  if (options.unknownFileProperties) {
    HeaderBuilder times(pad);
    times.definedVector(std::vector<bool>(count, true)).byte(0);
    for (size_t i = 0; i < count; ++i) times.u64(0x01D0000000000000ull + i);
    h.property(ID_WRITER_TIMES, times.take());
  }
  if (options.namesSection) {
    HeaderBuilder names(pad);
    names.byte(0);
    for (const WriterEntry& entry : entries) names.nameUnits(nameUnitsOf(entry));
    h.property(ID_NAMES, names.take());
  }
  if (options.unknownFileProperties) {
    HeaderBuilder attributes(pad);
    attributes.definedVector(std::vector<bool>(count, true)).byte(0);
    for (const WriterEntry& entry : entries) attributes.u32(entry.isDir ? 0x10 : 0x20);
    h.property(ID_WRITER_ATTRIBUTES, attributes.take());
  }
  h.id(ID_END);
}

}  // namespace

std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                  const WriterOptions& options) {
  return writeArchive(entries, options, nullptr);
}

std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                  const WriterOptions& options, ArchiveLayout* layout) {
  ArchiveLayout scratch;
  ArchiveLayout& out = layout != nullptr ? *layout : scratch;
  out = ArchiveLayout{};

  if (entries.empty() && options.omitHeaderWhenEmpty) {
    std::vector<uint8_t> archive = signatureHeader(0, 0, 0, options.versionMajor,
                                                   options.versionMinor);
    archive.resize(archive.size() + options.dataGap, 0);
    return archive;
  }

  // Plan and pack the file blocks.
  const std::vector<std::vector<size_t>> plan = planBlocks(entries, options);
  uint64_t totalInput = 0;
  for (const auto& members : plan) {
    for (const size_t index : members) {
      if (index != NO_ENTRY) totalInput += entries[index].data.size();
    }
  }
  std::vector<BlockRecord> blocks(plan.size());
  uint64_t done = 0;
  for (size_t b = 0; b < plan.size(); ++b) {
    BlockRecord& block = blocks[b];
    for (const size_t index : plan[b]) {
      static const std::vector<uint8_t> none;
      const std::vector<uint8_t>& data = index == NO_ENTRY ? none : entries[index].data;
      block.output.insert(block.output.end(), data.begin(), data.end());
      block.memberSizes.push_back(data.size());
      const bool defined = index == NO_ENTRY || entries[index].crcDefined;
      uint32_t crc = writerCrc(data);
      if (index != NO_ENTRY && entries[index].crcOverride) crc = *entries[index].crcOverride;
      block.memberCrcDefined.push_back(defined);
      block.memberCrcs.push_back(defined ? crc : 0);
    }
    block.crcDefined = options.blockCrcs;
    block.crc = writerCrc(block.output);
    // A lone member with a known block CRC is stored through the block's CRC only, so a
    // deliberately wrong member CRC has to go there.
    if (block.crcDefined && plan[b].size() == 1 && plan[b][0] != NO_ENTRY &&
        entries[plan[b][0]].crcOverride) {
      block.crc = *entries[plan[b][0]].crcOverride;
    }
    const WriterMethod method = b < options.blockMethods.size() ? options.blockMethods[b]
                                                                : options.method;
    packBlock(block, method, options);
    done += block.output.size();
    if (options.progress) options.progress(done, totalInput);
  }

  // Packed data: the gap, then the file blocks' streams.
  std::vector<uint8_t> packedData(options.dataGap, 0);
  for (const BlockRecord& block : blocks) {
    out.blockPackedOffsets.push_back(SIGNATURE_HEADER_SIZE + packedData.size());
    out.blockPackedSizes.push_back(block.packedBytes().size());
    out.blockOutputSizes.push_back(block.output.size());
    const std::vector<uint8_t>& bytes = block.packedBytes();
    packedData.insert(packedData.end(), bytes.begin(), bytes.end());
  }

  // The plain header.
  HeaderBuilder h(options.numberPadding);
  h.id(ID_HEADER);
  if (options.archiveProperties) {
    h.id(ID_ARCHIVE_PROPS).property(ID_WRITER_FILLER, {0x01, 0x02, 0x03}).id(ID_END);
  }
  if (!blocks.empty()) {
    h.id(ID_MAIN_STREAMS);
    writeStreamsInfo(h, options.dataGap, blocks, options, true);
  }
  if (options.filesSection) writeFilesSection(h, entries, options);
  h.id(ID_END);
  std::vector<uint8_t> header = h.take();
  out.plainHeader = header;
  blocks.clear();

  // Each packing level stores the current header as one block and announces it.
  const uint32_t levels = options.packedHeader ? options.headerPackLevels : 0;
  for (uint32_t level = 0; level < levels; ++level) {
    std::vector<BlockRecord> headerBlock(1);
    BlockRecord& block = headerBlock[0];
    block.output = std::move(header);
    block.crcDefined = options.headerBlockCrc;
    block.crc = writerCrc(block.output);
    packBlock(block, options.headerMethod, options);
    const uint64_t offset = packedData.size();
    out.headerPackedOffsets.push_back(SIGNATURE_HEADER_SIZE + offset);
    out.headerPackedSizes.push_back(block.packedBytes().size());
    packedData.insert(packedData.end(), block.packedBytes().begin(), block.packedBytes().end());
    HeaderBuilder outer(options.numberPadding);
    outer.id(ID_PACKED_HEADER);
    writeStreamsInfo(outer, offset, headerBlock, options, false);
    header = outer.take();
  }

  out.catalogueOffset = packedData.size();
  out.catalogueSize = header.size();
  std::vector<uint8_t> archive = signatureHeader(out.catalogueOffset, out.catalogueSize,
                                                 writerCrc(header), options.versionMajor,
                                                 options.versionMinor);
  archive.reserve(archive.size() + packedData.size() + header.size());
  archive.insert(archive.end(), packedData.begin(), packedData.end());
  archive.insert(archive.end(), header.begin(), header.end());
  return archive;
}

void recomputeArchiveCrcs(std::vector<uint8_t>& archive) {
  if (archive.size() < SIGNATURE_HEADER_SIZE) return;
  auto readU64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | archive[at + i];
    return v;
  };
  auto writeU32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const uint64_t offset = readU64(12);
  const uint64_t size = readU64(20);
  const uint64_t room = archive.size() - SIGNATURE_HEADER_SIZE;
  if (size != 0 && offset <= room && size <= room - offset) {
    writeU32(28, writerCrc(archive.data() + SIGNATURE_HEADER_SIZE + offset, size));
  }
  writeU32(8, writerCrc(archive.data() + 12, 20));
}

WriterEntry fileEntry(std::string name, std::vector<uint8_t> data) {
  WriterEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  return entry;
}

WriterEntry fileEntry(std::string name, const std::string& text) {
  return fileEntry(std::move(name), std::vector<uint8_t>(text.begin(), text.end()));
}

WriterEntry dirEntry(std::string name) {
  WriterEntry entry;
  entry.name = std::move(name);
  entry.isDir = true;
  return entry;
}

}  // namespace ykdec::tools
