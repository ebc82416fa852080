// block_walk.cpp: the in-order visit of selected members and the words for damage.
#include "yk/read/block_walk.h"

#include <cstdio>

#include "crc/crc32.h"
#include "io/result_code.h"
#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

std::string memberReason(const ArchiveIndex& index, const BlockResult& r, uint32_t f,
                         uint64_t offset) {
  const FileEntry& entry = index.catalogue.files[f];
  if (offset + entry.size > r.valid)
    return damageReason(r.decodeCode != RES_OK ? DAMAGE_DECODE : DAMAGE_SHORT, r.decodeCode, false);
  return damageReason(entry.crcDefined != 0 ? DAMAGE_CRC : DAMAGE_NO_OWN_CRC, RES_OK, false);
}

std::string blockReason(const BlockResult& r) {
  if (r.decodeCode != RES_OK) return damageReason(DAMAGE_DECODE, r.decodeCode, true);
  return damageReason(r.valid < r.outputSize ? DAMAGE_SHORT : DAMAGE_CRC, RES_OK, true);
}

}  // namespace

std::string damageReason(RestoreDamage damage, ResultCode code, bool wholeBlock) {
  switch (damage) {
    case DAMAGE_DECODE:
      switch (code) {
        case RES_CORRUPT_DATA:
          return text::DATA_CORRUPT;
        case RES_NO_MEMORY:
          return text::OUT_OF_MEMORY;
        case RES_UNSUPPORTED:
          return text::UNSUPPORTED_METHOD;
        default:
          return text::UNUSABLE_PROPERTIES;
      }
    case DAMAGE_SHORT:
      return wholeBlock ? text::BLOCK_ENDS_EARLY : text::DATA_CORRUPT;
    case DAMAGE_NO_OWN_CRC:
      return text::NO_OWN_CRC;
    default:
      return text::CRC_MISMATCH;
  }
}

void Reporter::line(const std::string& text) {
  meter_.clear();
  std::fprintf(stderr, "%s\n", text.c_str());
}

void Reporter::name(const std::string& text) {
  meter_.clear();
  std::fprintf(names_, "%s\n", text.c_str());
}

std::string blockLabel(const OpenedArchive& archive, uint32_t block) {
  const uint32_t first = archive.blockFirstFile(block);
  const uint32_t end = archive.blockEndFile(block);
  std::string label = "block " + std::to_string(block);
  if (end == first) return label + " (no files)";
  if (end == first + 1) return label + " (file " + std::to_string(first) + ")";
  return label + " (files " + std::to_string(first) + "-" + std::to_string(end - 1) + ")";
}

WalkTotals walkSelectedMembers(const OpenedArchive& archive, const std::vector<uint8_t>& selected,
                               uint32_t threads, Reporter& reporter,
                               const std::function<void(const MemberView&)>& visit) {
  const ArchiveIndex& index = archive.index;
  const Catalogue& cat = index.catalogue;
  WalkTotals totals;
  std::vector<uint8_t> wanted(cat.blockCount, 0);
  const uint64_t totalBytes = markWantedBlocks(index, selected.data(), wanted.data());
  ArchiveStreamSource source = archive.streamSource();
  HeapAllocator readerAlloc;
  ParallelBlockReader reader(index, source, readerAlloc);
  const uint64_t budget = defaultMemoryBudget();
  if (reader.start(wanted.data(), BlockReaderSettings{threads, budget}) != RES_OK) {
    reporter.line("yk: " + archive.displayName + ": " + text::CANNOT_READ_BLOCKS);
    totals.started = false;
    return totals;
  }
  uint64_t doneBytes = 0;
  BlockResult r{};
  while (reader.next(r)) {
    if (r.code != RES_OK) {
      ++totals.damagedBlocks;
      reporter.line("yk: " + blockLabel(archive, r.block) + ": " + blockReason(r));
    }
    uint64_t offset = 0;
    const uint32_t end = archive.blockEndFile(r.block);
    for (uint32_t f = archive.blockFirstFile(r.block); f < end; ++f) {
      const uint32_t size = cat.files[f].size;
      if (selected[f] != 0 && cat.files[f].hasData != 0) {
        const bool intact = memberCheck(index, r, f, offset) == RES_OK;
        visit(MemberView{f, intact, intact ? std::string() : memberReason(index, r, f, offset),
                         intact ? r.data + offset : nullptr, size});
      }
      offset += size;
    }
    doneBytes += r.outputSize;
    reader.release(r);
    reporter.progress(doneBytes, totalBytes);
  }
  reporter.clearProgress();
  return totals;
}

}  // namespace ykdec::tools::yk
