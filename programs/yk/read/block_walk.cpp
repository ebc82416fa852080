// block_walk.cpp: the in-order visit of selected members and the words for damage.
#include "yk/read/block_walk.h"

#include <cstdio>

#include "archive/full_sizes.h"
#include "crc/crc32.h"
#include "extract/stored_member.h"
#include "io/result_code.h"
#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

// Words for a member that memberCheck turned down in a block decoded into memory. `offset` is
// where the member starts in the block's output, so the walk must pass the running sum of the
// sizes before it.
std::string memberReason(const ArchiveIndex& index, const BlockResult& r, uint32_t f,
                         uint64_t offset) {
  const FileEntry& entry = index.catalogue.files[f];
  // A member that ends past the valid output was never fully produced, whatever its CRC. With 1000
  // valid bytes, a member of 200 at offset 900 would end at 1100 and is reported as a decode
  // error, or as short when the decoder itself gave no error.
  if (offset + entry.size > r.valid)
    return damageReason(r.decodeCode != RES_OK ? DAMAGE_DECODE : DAMAGE_SHORT, r.decodeCode, false);
  return damageReason(entry.crcDefined != 0 ? DAMAGE_CRC : DAMAGE_NO_OWN_CRC, RES_OK, false);
}

// Collects a held member's bytes.
class VectorSink final : public ByteSink {
 public:
  // Keeps a reference, so the vector must outlive the sink.
  explicit VectorSink(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  ResultCode put(const uint8_t* data, uint32_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
    return RES_OK;
  }

 private:
  std::vector<uint8_t>& bytes_;
};

// A stored block too large to decode into memory: its CRC is checked in one
// read of it, each selected member against its own CRC in a read of its
// own, and members are held for the visit up to MEMBER_HOLD_LIMIT. Damage
// in words as for decoded blocks. False when the block itself is damaged.
bool visitStoredBlock(const OpenedArchive& archive, uint32_t b,
                      const std::vector<uint8_t>& selected, Reporter& reporter,
                      const std::function<void(const MemberView&)>& visit) {
  const ArchiveIndex& index = archive.index;
  const Catalogue& cat = index.catalogue;
  // One stream serves the block check, the member checks and the visitor in turn. It lives on this
  // stack, so a visitor may use the pointer it is given only during the call.
  ArchiveStream stream(archive.descriptor());
  // RES_FAIL is taken as a CRC mismatch, after which members can still prove themselves by their
  // own CRCs. Any other failure condemns every selected member of the block.
  const ResultCode blockCode = checkStoredBlock(stream, index, b);
  if (blockCode != RES_OK) {
    const RestoreDamage damage = blockCode == RES_FAIL ? DAMAGE_CRC : DAMAGE_DECODE;
    reporter.line("yk: " + blockLabel(archive, b) + ": " + damageReason(damage, blockCode, true));
  }
  const Block& block = cat.blocks[b];
  const uint32_t end = archive.blockEndFile(b);
  for (uint32_t f = archive.blockFirstFile(b); f < end; ++f) {
    const FileEntry& entry = cat.files[f];
    if (selected[f] == 0 || entry.hasData == 0) continue;
    const uint64_t size = fileSize64(entry);
    std::string reason;
    if (blockCode != RES_OK && blockCode != RES_FAIL) {
      reason = damageReason(DAMAGE_DECODE, blockCode, false);
    } else if (entry.crcDefined == 0) {
      // Without a CRC of its own a member stands or falls with the block.
      if (blockCode != RES_OK) reason = damageReason(DAMAGE_NO_OWN_CRC, RES_OK, false);
    } else if (!(blockCode == RES_OK && block.crcDefined != 0 && block.memberCount == 1 &&
                 entry.crc == block.crc)) {
      // The block's own CRC vouches for a member that is all of it.
      const ResultCode rc = readStoredMember(stream, index, f, false, nullptr);
      if (rc != RES_OK)
        reason = damageReason(rc == RES_FAIL ? DAMAGE_CRC : DAMAGE_DECODE, rc, false);
    }
    std::vector<uint8_t> held;
    // Starts with neither bytes nor stream; an intact member gets one of them below, a damaged one
    // keeps both null.
    MemberView view{f, reason.empty(), reason, nullptr, size, nullptr};
    if (view.intact && size <= MEMBER_HOLD_LIMIT) {
      VectorSink sink(held);
      // This is a further read of the archive and can fail even though the check passed, so the
      // verdict is taken back in that case.
      if (copyStoredMember(stream, index, f, sink) == RES_OK) {
        view.bytes = held.data();
      } else {
        view.intact = false;
        view.reason = damageReason(DAMAGE_DECODE, RES_CORRUPT_DATA, false);
      }
    } else if (view.intact) {
      // Too large to hold: the visitor gets the stream and reads the member itself.
      view.archiveStream = &stream;
    }
    visit(view);
  }
  return blockCode == RES_OK;
}

// Called once r.code has reported a failure, so a block with no more specific fault is put down to
// its CRC.
std::string blockReason(const BlockResult& r) {
  switch (blockFault(r)) {
    case BlockFault::decode: return damageReason(DAMAGE_DECODE, r.decodeCode, true);
    case BlockFault::shortOutput: return damageReason(DAMAGE_SHORT, RES_OK, true);
    case BlockFault::none:
    case BlockFault::crcMismatch: break;
  }
  return damageReason(DAMAGE_CRC, RES_OK, true);
}

// A block larger than the budget, taken piece by piece: members up to
// MEMBER_HOLD_LIMIT are held for the visit, larger ones go to `onPiece` as
// they pass. A member is visited at its own verdict when its CRC decides;
// one without a CRC, and one the output never reached, after the block's.
// False when the block is damaged.
bool visitStreamedBlock(const OpenedArchive& archive, ParallelBlockReader& reader, BlockResult& r,
                        const std::vector<uint8_t>& selected, Reporter& reporter,
                        const std::function<void(const MemberView&)>& visit,
                        const MemberPieceFn& onPiece) {
  const Catalogue& cat = archive.index.catalogue;
  const uint32_t first = archive.blockFirstFile(r.block);
  const uint32_t end = archive.blockEndFile(r.block);
  auto wanted = [&](uint32_t f) { return selected[f] != 0 && cat.files[f].hasData != 0; };
  // A member whose verdict has to wait for the block's, with the bytes held for it so far.
  struct Pending {
    uint32_t file;
    std::vector<uint8_t> held;
    bool streamedOut;
    bool reached;  // its verdict came: unchecked (no CRC of its own)
  };
  std::vector<Pending> pending;
  // Bytes of the member now passing. It is emptied at each member's end, so bytes of two members
  // never mix.
  std::vector<uint8_t> held;
  // Bytes are passed on only for an intact member within the limit. For a larger one the last
  // field is true: its pieces went to `onPiece` before any verdict, so the receiver must be ready
  // to drop them when `intact` is false.
  auto view = [&](uint32_t f, std::vector<uint8_t>& bytes, bool intact, const std::string& why) {
    const uint64_t size = fileSize64(cat.files[f]);
    const bool out = size > MEMBER_HOLD_LIMIT;
    visit(MemberView{f, intact, why, intact && !out ? bytes.data() : nullptr, size, nullptr,
                     out});
  };
  StreamPiece piece{};
  uint32_t reachedEnd = first;  // members before this had their verdict
  while (reader.nextPiece(r, piece)) {
    // Pieces number members from the start of the block: with first file 40, member 3 is file 43.
    const uint32_t f = first + piece.member;
    if (piece.kind == PieceKind::bytes && f < end && wanted(f)) {
      if (fileSize64(cat.files[f]) <= MEMBER_HOLD_LIMIT) {
        held.insert(held.end(), piece.data, piece.data + piece.size);
      } else if (onPiece) {
        onPiece(f, piece.data, piece.size);
      }
    } else if (piece.kind == PieceKind::memberEnd) {
      reachedEnd = f + 1;
      if (wanted(f)) {
        if (piece.verdict == MemberVerdict::unchecked) {
          pending.push_back(Pending{f, std::move(held), false, true});
        } else {
          const bool intact = piece.verdict == MemberVerdict::intact;
          view(f, held, intact, intact ? std::string() : damageReason(DAMAGE_CRC, RES_OK, false));
        }
      }
      // Also brings the vector back to a known empty state after the move into `pending`.
      held.clear();
    }
  }
  // The block's result is read only after the last piece, when members with a CRC of their own
  // have already been visited.
  if (r.code != RES_OK) {
    reporter.line("yk: " + blockLabel(archive, r.block) + ": " +
                  (r.decodeCode != RES_OK ? damageReason(DAMAGE_DECODE, r.decodeCode, true)
                                          : damageReason(DAMAGE_CRC, RES_OK, true)));
  }
  // Members without an end piece have no verdict. With files 40 to 44 and the last end seen for
  // 42, reachedEnd is 43, so 43 and 44 are added here.
  for (uint32_t f = reachedEnd; f < end; ++f) {
    if (wanted(f)) pending.push_back(Pending{f, {}, false, false});
  }
  // These visits come after those made in the loop, so file 41 without a CRC can be visited after
  // file 44; a visitor must not count on ascending order.
  for (Pending& p : pending) {
    std::string why;
    if (!p.reached) {
      why = damageReason(r.decodeCode != RES_OK ? DAMAGE_DECODE : DAMAGE_SHORT, r.decodeCode,
                         false);
    } else if (r.code != RES_OK) {
      why = damageReason(DAMAGE_NO_OWN_CRC, RES_OK, false);
    }
    view(p.file, p.held, why.empty(), why);
  }
  return r.code == RES_OK;
}

}  // namespace

// `code` matters only for DAMAGE_DECODE and `wholeBlock` only for DAMAGE_SHORT; DAMAGE_CRC takes
// the default branch.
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

// Files 5 up to but not including 8 give "(files 5-7)". The empty block is handled first, since
// `end - 1` would wrap around when both bounds are 0.
std::string blockLabel(const OpenedArchive& archive, uint32_t block) {
  const uint32_t first = archive.blockFirstFile(block);
  const uint32_t end = archive.blockEndFile(block);
  std::string label = "block " + std::to_string(block);
  if (end == first) return label + " (no files)";
  if (end == first + 1) return label + " (file " + std::to_string(first) + ")";
  return label + " (files " + std::to_string(first) + "-" + std::to_string(end - 1) + ")";
}

// Marks the blocks that hold selected members, lets the parallel reader deliver them, and sends
// each down one of three paths: stored and too large for memory, streamed in pieces, or decoded
// whole. Each path visits its members, counts a damaged block once, and releases the result before
// the next is taken.
WalkTotals walkSelectedMembers(const OpenedArchive& archive, const std::vector<uint8_t>& selected,
                               uint32_t threads, Reporter& reporter,
                               const std::function<void(const MemberView&)>& visit,
                               uint64_t memoryBudget, const MemberPieceFn& onPiece) {
  const ArchiveIndex& index = archive.index;
  const Catalogue& cat = index.catalogue;
  WalkTotals totals;
  std::vector<uint8_t> wanted(cat.blockCount, 0);
  const uint64_t totalBytes = markWantedBlocks(index, selected.data(), wanted.data());
  ArchiveStreamSource source = archive.streamSource();
  // The source and the allocator are declared before the reader that uses them, so they are
  // destroyed after it.
  HeapAllocator readerAlloc;
  ParallelBlockReader reader(index, source, readerAlloc);
  const uint64_t budget = memoryBudget != 0 ? memoryBudget : defaultMemoryBudget();
  // On failure nothing is visited; `started` tells the caller this apart from a walk that found no
  // damage.
  if (reader.start(wanted.data(), BlockReaderSettings{threads, budget, archive.maxDistances}) !=
      RES_OK) {
    reporter.line("yk: " + archive.displayName + ": " + text::CANNOT_READ_BLOCKS);
    totals.started = false;
    return totals;
  }
  uint64_t doneBytes = 0;
  BlockResult r{};
  while (reader.next(r)) {
    // Tested before the streamed case: such a block is read straight from the archive, not from
    // the reader's result.
    if (!blockFitsInMemory(index, r.block) && isStoredBlock(index, r.block)) {
      if (!visitStoredBlock(archive, r.block, selected, reporter, visit)) ++totals.damagedBlocks;
      doneBytes += blockOutputSize64(cat.blocks[r.block]);
      reader.release(r);
      reporter.progress(doneBytes, totalBytes);
      continue;
    }
    if (r.stream != nullptr) {
      if (!visitStreamedBlock(archive, reader, r, selected, reporter, visit, onPiece))
        ++totals.damagedBlocks;
      doneBytes += blockOutputSize64(cat.blocks[r.block]);
      reader.release(r);
      reporter.progress(doneBytes, totalBytes);
      continue;
    }
    if (r.code != RES_OK) {
      ++totals.damagedBlocks;
      reporter.line("yk: " + blockLabel(archive, r.block) + ": " + blockReason(r));
    }
    uint64_t offset = 0;
    const uint32_t end = archive.blockEndFile(r.block);
    for (uint32_t f = archive.blockFirstFile(r.block); f < end; ++f) {
      const uint64_t size = fileSize64(cat.files[f]);
      if (selected[f] != 0 && cat.files[f].hasData != 0) {
        const bool intact = memberCheck(index, r, f, offset) == RES_OK;
        // The bytes point into the block's own output, which is released after the loop, so a
        // visitor that needs them longer must copy them.
        visit(MemberView{f, intact, intact ? std::string() : memberReason(index, r, f, offset),
                         intact ? r.data + offset : nullptr, size});
      }
      // Advances for unselected members too, since their bytes are in the output: after sizes 100
      // and 50 the third member starts at 150.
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
