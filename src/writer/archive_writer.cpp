// archive_writer.cpp: builds Yk archives, in memory or into a sink.
//
// The work runs in three steps: plan the blocks (which entries with data go into which
// block, in catalogue order, since member k belongs to the k-th entry with data), read,
// pack and emit each block in turn (block_pipeline.h), then encode the header from the
// blocks' records. A
// packed header repeats the last two steps on the header bytes themselves, once per level.
// The signature header is appended as a placeholder first and rewritten at the end.
#include "writer/archive_writer.h"

#include <algorithm>
#include <limits>

#include "writer/block_packer.h"
#include "writer/block_reader.h"
#include "writer/block_pipeline.h"
#include "writer/header_encoding.h"
#include "writer/test_writer_options.h"

namespace ykdec::tools {
namespace {

using namespace format;

/// The number of whole path components that two names share at their start.
size_t sharedComponents(const std::string& a, const std::string& b) {
  size_t shared = 0;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '/') ++shared;
  }
  return shared;
}

/// Cuts the entries `withData` (in catalogue order) into blocks of at most `cap` bytes,
/// an entry larger than the cap in a block of its own. A block is not simply filled up:
/// once it holds three quarters of the cap, it ends between the two entries whose names
/// share the fewest leading folders (the last such place), so that a folder's files, and
/// the repeats between them, stay together. On five real trees this packed from 0.2% larger
/// (many small files) to 3% smaller (a mixed system tree) than filling each block up, with
/// as many blocks or one more.
std::vector<std::vector<size_t>> cappedBlocks(const std::vector<WriterEntry>& entries,
                                              const std::vector<size_t>& withData,
                                              uint64_t cap) {
  const uint64_t settled = cap - cap / 4;
  std::vector<std::vector<size_t>> plan;
  size_t start = 0;
  while (start < withData.size()) {
    uint64_t gathered = 0;
    size_t end = start;
    size_t cut = 0;  // the chosen end so far; 0 while the block is below `settled`
    size_t cutShared = 0;
    while (end < withData.size()) {
      const uint64_t size = entryDataSize(entries[withData[end]]);
      if (gathered != 0 && (gathered >= cap || size > cap - gathered)) break;
      gathered += size;
      ++end;
      if (end < withData.size() && gathered >= settled) {
        const size_t shared =
            sharedComponents(entries[withData[end - 1]].name, entries[withData[end]].name);
        if (cut == 0 || shared <= cutShared) {
          cut = end;
          cutShared = shared;
        }
      }
    }
    if (end < withData.size() && cut != 0) end = cut;
    plan.emplace_back(withData.begin() + static_cast<std::ptrdiff_t>(start),
                      withData.begin() + static_cast<std::ptrdiff_t>(end));
    start = end;
  }
  return plan;
}

/// Splits the entries with data into blocks: indices of entries, NO_ENTRY for a filler
/// member of size 0.
std::vector<std::vector<size_t>> planBlocks(const std::vector<WriterEntry>& entries,
                                            const TestWriterOptions& options) {
  std::vector<size_t> withData;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entryHasData(entries[i], options.quirksOf(entries[i]))) withData.push_back(i);
  }
  std::vector<std::vector<size_t>> plan;
  if (!options.blockMemberCounts.empty()) {
    size_t next = 0;
    for (const uint32_t count : options.blockMemberCounts) {
      std::vector<size_t>& block = plan.emplace_back();
      for (uint32_t m = 0; m < count; ++m) {
        block.push_back(next < withData.size() ? withData[next] : NO_ENTRY);
        ++next;
      }
    }
    return plan;
  }
  uint64_t total = 0;
  for (const size_t index : withData) total += entryDataSize(entries[index]);
  const uint64_t cap = options.blockSizeCap != 0 ? options.blockSizeCap : blockCapForInput(total);
  switch (options.layout) {
    case BlockLayout::solid:
      if (!withData.empty()) plan.push_back(withData);
      break;
    case BlockLayout::blockPerFile:
      for (const size_t index : withData) plan.push_back({index});
      break;
    case BlockLayout::capped:
      plan = cappedBlocks(entries, withData, cap);
      break;
  }
  return plan;
}

/// Packs a block's whole output with `method` and fills its record. Used for the packed
/// header's blocks.
std::vector<uint8_t> packBlock(const std::vector<uint8_t>& output, WriterMethod method,
                               bool crcDefined, const TestWriterOptions& options,
                               BlockRecord& record) {
  record.method = method;
  record.outputSize = output.size();
  record.crcDefined = crcDefined;
  record.crc = writerCrc(output);
  std::vector<uint8_t> packed;
  if (method == WriterMethod::rcm) {
    packRcm(output.data(), output.size(), options, packed, record.props, record.maxDistance);
  } else {
    packed = output;  // the Copy method's packed stream is the output itself
  }
  record.packedSize = packed.size();
  if (options.packedCrcs) record.packedCrc = writerCrc(packed);
  return packed;
}

/// The entries that made it into the archive; a copy only when some were dropped. Hard
/// links follow their file to its new index, and are left out with it.
std::vector<WriterEntry> keptEntries(const std::vector<WriterEntry>& entries,
                                     const std::vector<bool>& dropped) {
  std::vector<WriterEntry> kept;
  std::vector<size_t> newIndex(entries.size(), NO_ENTRY);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (dropped[i]) continue;
    const std::optional<uint32_t>& to = entries[i].hardLinkTo;
    if (to && (*to >= i || newIndex[*to] == NO_ENTRY)) continue;
    newIndex[i] = kept.size();
    kept.push_back(entries[i]);
    if (to) kept.back().hardLinkTo = static_cast<uint32_t>(newIndex[*to]);
  }
  return kept;
}

}  // namespace

uint64_t blockCapForInput(uint64_t totalInput) {
  constexpr uint64_t MIB = uint64_t{1} << 20;
  // Whole MiB of an eighth, rounded up; clamped before multiplying, so nothing overflows.
  const uint64_t mibs = totalInput / (8 * MIB) + (totalInput % (8 * MIB) != 0 ? 1 : 0);
  return std::clamp<uint64_t>(mibs, 4, 64) * MIB;
}

bool VectorSink::append(const uint8_t* data, size_t size) {
  if (size != 0) bytes_.insert(bytes_.end(), data, data + size);
  return true;
}

bool VectorSink::rewrite(uint64_t offset, const uint8_t* data, size_t size) {
  if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
  std::copy(data, data + size, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

bool writeArchiveTo(const std::vector<WriterEntry>& entries, const TestWriterOptions& options,
                    ArchiveSink& sink, ArchiveLayout* layout) {
  ArchiveLayout scratch;
  ArchiveLayout& out = layout != nullptr ? *layout : scratch;
  out = ArchiveLayout{};

  // Placeholder signature header, then the gap before packed stream 0.
  const std::vector<uint8_t> lead(SIGNATURE_HEADER_SIZE + options.dataGap, 0);
  if (!sink.append(lead.data(), lead.size())) return false;
  uint64_t position = lead.size();  // absolute offset of the next byte

  std::vector<uint8_t> header;
  if (!(entries.empty() && options.omitHeaderWhenEmpty)) {
    std::vector<std::vector<size_t>> plan = planBlocks(entries, options);
    uint64_t totalInput = 0;
    for (const auto& members : plan) {
      for (const size_t index : members) {
        if (index != NO_ENTRY) totalInput += entryDataSize(entries[index]);
      }
    }
    std::vector<BlockRecord> blocks;
    std::vector<bool> dropped;
    {
      BlockPipeline pipeline(entries, options, totalInput, sink);
      for (size_t b = 0; b < plan.size(); ++b) {
        BlockPlan block;
        block.method = b < options.blockMethods.size() ? options.blockMethods[b] : options.method;
        for (const size_t index : plan[b]) {
          if (index != NO_ENTRY) block.size += entryDataSize(entries[index]);
        }
        block.members = std::move(plan[b]);
        if (!pipeline.submit(std::move(block))) return false;
      }
      if (!pipeline.drain()) return false;
      blocks = std::move(pipeline.emitted());
      dropped = pipeline.dropped();
    }
    for (const BlockRecord& record : blocks) {
      out.blockPackedOffsets.push_back(position);
      out.blockPackedSizes.push_back(record.packedSize);
      out.blockOutputSizes.push_back(record.outputSize);
      position += record.packedSize;
    }

    HeaderBuilder h(options.numberPadding);
    h.id(ID_HEADER);
    if (options.archiveProperties) {
      h.id(ID_ARCHIVE_PROPS).property(ID_WRITER_FILLER, {0x01, 0x02, 0x03}).id(ID_END);
    }
    if (!blocks.empty()) {
      h.id(ID_MAIN_STREAMS);
      writeStreamsInfo(h, options.dataGap, blocks, options, true);
    }
    if (options.filesSection) {
      if (std::find(dropped.begin(), dropped.end(), true) == dropped.end()) {
        writeFilesSection(h, entries, blocks, options);
      } else {
        writeFilesSection(h, keptEntries(entries, dropped), blocks, options);
      }
    }
    h.id(ID_END);
    header = h.take();
    out.plainHeader = header;

    // Each packing level stores the current header as one block and announces it; with
    // packHeaderWhenSmaller, only while the block and its announcement are the smaller.
    const uint32_t levels =
        options.packedHeader || options.packHeaderWhenSmaller ? options.headerPackLevels : 0;
    for (uint32_t level = 0; level < levels; ++level) {
      std::vector<BlockRecord> headerBlock(1);
      BlockRecord& record = headerBlock[0];
      const std::vector<uint8_t> packed =
          packBlock(header, options.headerMethod, options.headerBlockCrc, options, record);
      HeaderBuilder outer(options.numberPadding);
      outer.id(ID_PACKED_HEADER);
      writeStreamsInfo(outer, position - SIGNATURE_HEADER_SIZE, headerBlock, options, false);
      std::vector<uint8_t> announcement = outer.take();
      if (!options.packedHeader && packed.size() + announcement.size() >= header.size()) break;
      if (!sink.append(packed.data(), packed.size())) return false;
      out.headerPackedOffsets.push_back(position);
      out.headerPackedSizes.push_back(record.packedSize);
      position += record.packedSize;
      header = std::move(announcement);
    }
  }

  // An archive without a header has catalogueSize 0 and offset 0.
  out.catalogueOffset = header.empty() ? 0 : position - SIGNATURE_HEADER_SIZE;
  out.catalogueSize = header.size();
  if (!sink.append(header.data(), header.size())) return false;
  const std::vector<uint8_t> signature =
      signatureHeader(out.catalogueOffset, out.catalogueSize, header.empty() ? 0 : writerCrc(header),
                      options.versionMajor, options.versionMinor);
  return sink.rewrite(0, signature.data(), signature.size());
}

const EntryQuirks& TestWriterOptions::quirksOf(const WriterEntry& entry) const {
  static const EntryQuirks none;
  const auto found = entryQuirks.find(entry.name);
  return found == entryQuirks.end() ? none : found->second;
}

bool writeArchiveTo(const std::vector<WriterEntry>& entries, const WriterOptions& options,
                    ArchiveSink& sink, ArchiveLayout* layout) {
  return writeArchiveTo(entries, TestWriterOptions(options), sink, layout);
}

std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                  const WriterOptions& options) {
  return writeArchive(entries, TestWriterOptions(options), nullptr);
}

std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                  const WriterOptions& options, ArchiveLayout* layout) {
  return writeArchive(entries, TestWriterOptions(options), layout);
}

std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                  const TestWriterOptions& options) {
  return writeArchive(entries, options, nullptr);
}

std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                  const TestWriterOptions& options, ArchiveLayout* layout) {
  std::vector<uint8_t> archive;
  VectorSink sink(archive);
  if (!writeArchiveTo(entries, options, sink, layout)) archive.clear();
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
