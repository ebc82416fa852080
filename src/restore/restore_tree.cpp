// restore_tree.cpp: the drive of an extraction: plan, decode, check, place.
#include "restore/restore_tree.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/full_sizes.h"
#include "extract/stored_member.h"
#include "restore/hard_links.h"
#include "restore/restore_plan.h"
#include "restore/tree_writer.h"

namespace ykdec {
namespace {

RestoreDamage blockDamage(const BlockResult& r) {
  switch (blockFault(r)) {
    case BlockFault::decode: return DAMAGE_DECODE;
    case BlockFault::shortOutput: return DAMAGE_SHORT;
    case BlockFault::none:
    case BlockFault::crcMismatch: break;
  }
  return DAMAGE_CRC;
}

// Writes a member of a stored block from the archive to a descriptor; a
// failed read shows as EIO.
class StoredContent final : public FileContent, private ByteSink {
 public:
  StoredContent(InStream& stream, const ArchiveIndex& archive, uint32_t f)
      : stream_(stream), archive_(archive), f_(f) {}
  bool writeTo(int fd) override {
    fd_ = fd;
    writeFailed_ = false;
    if (copyStoredMember(stream_, archive_, f_, *this) == RES_OK) return true;
    if (!writeFailed_) errno = EIO;
    return false;
  }

 private:
  ResultCode put(const uint8_t* data, uint32_t size) override {
    while (size != 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeFailed_ = true;
        return RES_FAIL;
      }
      data += n;
      size -= static_cast<uint32_t>(n);
    }
    return RES_OK;
  }

  InStream& stream_;
  const ArchiveIndex& archive_;
  uint32_t f_;
  int fd_ = -1;
  bool writeFailed_ = false;
};

// Walks a streamed block's pieces in order, member by member.
class PieceCursor {
 public:
  PieceCursor(ParallelBlockReader& reader, BlockResult& r) : reader_(reader), r_(r) {}

  // Takes the pieces up to member k's verdict, handing k's bytes to `out`
  // (until it first returns false). False when the block ended first.
  template <typename Out>
  bool through(uint32_t k, Out&& out, MemberVerdict& verdict) {
    bool writing = true;
    StreamPiece piece{};
    while (!ended_ && reader_.nextPiece(r_, piece)) {
      if (piece.kind == PieceKind::blockEnd) ended_ = true;
      if (piece.kind == PieceKind::bytes && piece.member == k && writing)
        writing = out(piece.data, piece.size);
      if (piece.kind == PieceKind::memberEnd && piece.member == k) {
        verdict = piece.verdict;
        return true;
      }
    }
    ended_ = true;
    return false;
  }
  void toEnd() {
    StreamPiece piece{};
    while (!ended_ && reader_.nextPiece(r_, piece)) ended_ = piece.kind == PieceKind::blockEnd;
    ended_ = true;
  }

 private:
  ParallelBlockReader& reader_;
  BlockResult& r_;
  bool ended_ = false;
};

// A member of a streamed block written as it is decoded; the write fails
// (and the tree writer removes the file) unless the member's own CRC holds.
class StreamedContent final : public FileContent {
 public:
  StreamedContent(PieceCursor& cursor, uint32_t member) : cursor_(cursor), member_(member) {}
  bool writeTo(int fd) override {
    called_ = true;
    bool writeFailed = false;
    reached_ = cursor_.through(
        member_,
        [&](const uint8_t* data, uint32_t size) {
          while (size != 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
              writeFailed = true;
              return false;
            }
            data += n;
            size -= static_cast<uint32_t>(n);
          }
          return true;
        },
        verdict_);
    if (writeFailed) return false;  // errno from write
    if (!sound()) errno = EIO;
    return sound();
  }
  // Takes the member's pieces when the writer never asked for them.
  void drain() {
    if (!called_)
      reached_ = cursor_.through(
          member_, [](const uint8_t*, uint32_t) { return true; }, verdict_);
  }
  bool sound() const { return reached_ && verdict_ == MemberVerdict::intact; }
  bool reached() const { return reached_; }
  MemberVerdict verdict() const { return verdict_; }

 private:
  PieceCursor& cursor_;
  uint32_t member_;
  bool called_ = false;
  bool reached_ = false;
  MemberVerdict verdict_ = MemberVerdict::damaged;
};

// The damage of a code from reading a stored block.
RestoreDamage storedDamage(ResultCode rc) {
  if (rc == RES_FAIL) return DAMAGE_CRC;
  return rc == RES_CORRUPT_DATA ? DAMAGE_SHORT : DAMAGE_DECODE;
}

class TreeRestorer {
 public:
  TreeRestorer(const ArchiveIndex& archive, const EntryMetadata* metadata, StreamSource& source,
               Allocator& allocator, const RestoreTreeOptions& options)
      : archive_(archive),
        cat_(archive.catalogue),
        metadata_(metadata),
        source_(source),
        allocator_(allocator),
        options_(options),
        writer_(allocator) {
    restorePlanReset(plan_);
  }
  ~TreeRestorer() {
    if (targets_ != nullptr) {
      for (uint32_t f = 0; f < cat_.fileCount; ++f) allocator_.free(targets_[f]);
    }
    allocator_.free(targets_);
    allocator_.free(dirMade_);
    allocator_.free(placed_);
    restorePlanRelease(plan_, allocator_);
  }
  TreeRestorer(const TreeRestorer&) = delete;
  TreeRestorer& operator=(const TreeRestorer&) = delete;

  RestoreTreeOutcome run() {
    const RestoreResult opened = writer_.open(options_.folder, options_.overwrite);
    if (opened.status != RESTORE_OK) return RestoreTreeOutcome{RestoreTreeEnd::folderUnopened, RES_OK, opened.error, 0};
    if (planRestore(cat_, metadata_, options_.selected, plan_, allocator_) != RES_OK ||
        allocArrayOf(dirMade_, cat_.fileCount, allocator_) != RES_OK ||
        allocArrayOf(targets_, cat_.fileCount, allocator_) != RES_OK) {
      return stoppedBy(RES_NO_MEMORY);
    }
    uint32_t longest = 0;
    for (uint32_t f = 0; f < cat_.fileCount; ++f) {
      dirMade_[f] = 0;
      targets_[f] = nullptr;
      if (plan_.paths[f] != nullptr && plan_.verdicts[f].length > longest)
        longest = plan_.verdicts[f].length;
    }
    if (!writer_.reserve(longest)) return stoppedBy(RES_NO_MEMORY);
    if (markHardLinkTargets() != RES_OK) return stoppedBy(RES_NO_MEMORY);
    for (uint32_t f = 0; f < plan_.entryCount; ++f) {
      if (plan_.paths[f] != nullptr && plan_.verdicts[f].rootStripped) {
        tell(RESTORE_ROOT_STRIPPED, f);
        break;
      }
    }
    if (const ResultCode rc = walkBlocks(); rc != RES_OK) return stoppedBy(rc);
    entriesUpTo(cat_.fileCount);
    makeHardLinks();
    for (uint32_t i = 0; i < plan_.linkCount; ++i) {
      const uint32_t f = plan_.links[i];
      if (targets_[f] != nullptr) report(f, writer_.makeLink(plan_.paths[f], targets_[f], attributes(f)));
    }
    for (uint32_t i = 0; i < plan_.dirCount; ++i) {
      const uint32_t f = plan_.dirs[i];
      // Made earlier (and told then); only a failure to finish is news.
      if (dirMade_[f] != 0) {
        const RestoreResult r = writer_.finishDirectory(plan_.paths[f], attributes(f));
        if (r.status != RESTORE_OK) report(f, r);
      }
    }
    return RestoreTreeOutcome{RestoreTreeEnd::ran, RES_OK, 0, problems_};
  }

  RestoreTreeOutcome stoppedBy(ResultCode code) const {
    return RestoreTreeOutcome{RestoreTreeEnd::stopped, code, 0, problems_};
  }

 private:
  bool selected(uint32_t f) const { return options_.selected == nullptr || options_.selected[f] != 0; }

  RestoreEvent event(RestoreEventKind kind, uint32_t f) const {
    return RestoreEvent{kind, f, f == NO_FILE ? NO_BLOCK : archive_.fileBlock[f], PATH_OK,
                        DAMAGE_NONE, RES_OK, 0, 0, 0};
  }

  void tell(const RestoreEvent& e) {
    if (e.kind != RESTORE_EXTRACTED && e.kind != RESTORE_ROOT_STRIPPED && e.kind != RESTORE_PROGRESS)
      ++problems_;
    if (options_.onEvent != nullptr) options_.onEvent(options_.user, e);
  }
  void tell(RestoreEventKind kind, uint32_t f) { tell(event(kind, f)); }

  RestoreAttributes attributes(uint32_t f) const {
    RestoreAttributes a = restoreAttributes(cat_, options_.noMetadata ? nullptr : metadata_, f,
                                            options_.umask, options_.preserve);
    if (options_.owners != nullptr && !options_.noMetadata && options_.owners[f].set != 0) {
      a.ownerSet = true;
      a.uid = options_.owners[f].uid;
      a.gid = options_.owners[f].gid;
    }
    return a;
  }

  uint32_t hardLinkTo(uint32_t f) const {
    return metadata_ != nullptr ? metadata_[f].hardLinkTo : NO_HARD_LINK;
  }

  // The files that selected hard links name: their identity is taken once
  // they are placed. No array when the archive has no hard link.
  ResultCode markHardLinkTargets() {
    bool any = false;
    for (uint32_t f = 0; f < cat_.fileCount && !any; ++f)
      any = selected(f) && hardLinkTo(f) != NO_HARD_LINK;
    if (!any) return RES_OK;
    YK_RETURN_IF_ERROR(allocArrayOf(placed_, cat_.fileCount, allocator_));
    for (uint32_t f = 0; f < cat_.fileCount; ++f) placed_[f] = HardLinkTarget{};
    for (uint32_t f = 0; f < cat_.fileCount; ++f) {
      if (selected(f) && hardLinkTo(f) != NO_HARD_LINK) placed_[hardLinkTo(f)].wanted = 1;
    }
    return RES_OK;
  }

  // Writes file f and, when a hard link names it, notes which file it became.
  void placeFile(uint32_t f, const uint8_t* bytes, uint64_t size) {
    if (!report(f, writer_.writeFile(plan_.paths[f], bytes, size, attributes(f)))) return;
    if (placed_ == nullptr || placed_[f].wanted == 0) return;
    const RestoreResult r =
        identifyPlacedFile(writer_.folderDescriptor(), plan_.paths[f], placed_[f].file);
    placed_[f].made = r.status == RESTORE_OK ? 1 : 0;
  }

  // Every selected hard link, in catalogue order: a second name of the file
  // its first name became in this run, or, when there is none, an event.
  void makeHardLinks() {
    if (placed_ == nullptr) return;
    for (uint32_t f = 0; f < cat_.fileCount; ++f) {
      const uint32_t t = hardLinkTo(f);
      if (!selected(f) || t == NO_HARD_LINK || plan_.paths[f] == nullptr) continue;
      if (placed_[t].made == 0) {
        tell(RESTORE_HARD_LINK_UNMADE, f);
        continue;
      }
      (void)report(f, makeHardLink(writer_.folderDescriptor(), plan_.paths[t], placed_[t].file,
                                   plan_.paths[f], writer_.overwrites()));
    }
  }

  bool report(uint32_t f, const RestoreResult& r) {
    RestoreEvent e = event(RESTORE_EXTRACTED, f);
    switch (r.status) {
      case RESTORE_OK: break;
      case RESTORE_EXISTS: e.kind = RESTORE_KEPT_EXISTING; break;
      case RESTORE_PATH_BLOCKED: e.kind = RESTORE_REFUSED_PATH; break;
      case RESTORE_SYSTEM:
        e.kind = RESTORE_SYSTEM_ERROR;
        e.error = r.error;
        break;
    }
    tell(e);
    return r.status == RESTORE_OK;
  }

  bool refused(uint32_t f) {
    // Callers must test selected(f) first, because an unselected entry has a null path as well.
    if (plan_.paths[f] != nullptr) return false;
    RestoreEvent e = event(RESTORE_REFUSED_NAME, f);
    e.nameVerdict = plan_.verdicts[f].verdict;
    tell(e);
    return true;
  }

  // The selected entries without data before `end`, in catalogue order.
  void entriesUpTo(uint32_t end) {
    for (; next_ < end; ++next_) {
      const uint32_t f = next_;
      if (!selected(f) || cat_.files[f].hasData != 0) continue;
      if (refused(f)) continue;
      if (entryKind(cat_, metadata_, f) == ENTRY_DIR) {
        dirMade_[f] = report(f, writer_.makeDirectory(plan_.paths[f])) ? 1 : 0;
      } else if (hardLinkTo(f) == NO_HARD_LINK) {  // hard links come after the files
        placeFile(f, nullptr, 0);
      }
    }
  }

  ResultCode member(uint32_t f, const BlockResult& r, uint64_t offset) {
    entriesUpTo(f);
    next_ = f + 1;
    if (refused(f)) return RES_OK;
    const FileEntry& entry = cat_.files[f];
    if (memberCheck(archive_, r, f, offset) != RES_OK) {
      RestoreEvent e = event(RESTORE_DAMAGED, f);
      if (offset + entry.size > r.valid) {
        e.damage = r.decodeCode != RES_OK ? DAMAGE_DECODE : DAMAGE_SHORT;
        e.code = r.decodeCode;
      } else {
        e.damage = entry.crcDefined != 0 ? DAMAGE_CRC : DAMAGE_NO_OWN_CRC;
      }
      tell(e);
      return RES_OK;
    }
    const uint8_t* bytes = r.data + offset;
    if (entryKind(cat_, metadata_, f) == ENTRY_LINK) {
      if (!linkTargetValid(bytes, entry.size)) {
        tell(RESTORE_BAD_LINK_TARGET, f);
        return RES_OK;
      }
      char* copy = nullptr;
      if (entry.size == UINT32_MAX) return RES_NO_MEMORY;
      YK_RETURN_IF_ERROR(allocArrayOf(copy, entry.size + 1, allocator_));
      std::memcpy(copy, bytes, entry.size);
      copy[entry.size] = 0;
      targets_[f] = copy;
      return RES_OK;
    }
    placeFile(f, bytes, entry.size);
    return RES_OK;
  }

  // A stored block too large to decode into memory: checked in one read
  // (its CRC) and each selected member against its own CRC, then written
  // from the archive, so nothing damaged is put in place.
  ResultCode storedBlock(uint32_t b) {
    InStream* stream = source_.openStream();
    if (stream == nullptr) {
      RestoreEvent e = event(RESTORE_DAMAGED_BLOCK, NO_FILE);
      e.block = b;
      e.damage = DAMAGE_DECODE;
      e.code = RES_FAIL;
      tell(e);
      return RES_OK;
    }
    const ResultCode blockCode = checkStoredBlock(*stream, archive_, b);
    if (blockCode != RES_OK) {
      RestoreEvent e = event(RESTORE_DAMAGED_BLOCK, NO_FILE);
      e.block = b;
      e.damage = storedDamage(blockCode);
      e.code = blockCode == RES_FAIL ? RES_OK : blockCode;
      tell(e);
    }
    ResultCode rc = RES_OK;
    const uint32_t end = blockFileEnd(archive_, b);
    for (uint32_t f = archive_.blockFirstFile[b]; rc == RES_OK && f < end; ++f) {
      if (selected(f) && cat_.files[f].hasData != 0) rc = storedMember(*stream, f, blockCode);
    }
    source_.closeStream(stream);
    return rc;
  }

  ResultCode storedMember(InStream& stream, uint32_t f, ResultCode blockCode) {
    entriesUpTo(f);
    next_ = f + 1;
    if (refused(f)) return RES_OK;
    const FileEntry& entry = cat_.files[f];
    const uint64_t size = fileSize64(entry);
    const Block& block = cat_.blocks[archive_.fileBlock[f]];
    // The block's own CRC vouches for a member that is all of it.
    const bool vouched = blockCode == RES_OK && block.crcDefined != 0 && block.memberCount == 1 &&
                         entry.crc == block.crc;
    ResultCode rc = blockCode;
    if ((blockCode == RES_FAIL || blockCode == RES_OK) && !vouched) {
      rc = entry.crcDefined != 0 ? readStoredMember(stream, archive_, f, false, nullptr)
                                 : blockCode;
    }
    if (rc != RES_OK) {
      RestoreEvent e = event(RESTORE_DAMAGED, f);
      e.damage = rc == RES_FAIL && entry.crcDefined == 0 ? DAMAGE_NO_OWN_CRC : storedDamage(rc);
      e.code = rc == RES_FAIL ? RES_OK : rc;
      tell(e);
      return RES_OK;
    }
    if (entryKind(cat_, metadata_, f) == ENTRY_LINK) {
      // A target is short; one that is not cannot be a valid one.
      if (size >= UINT32_MAX) {
        tell(RESTORE_BAD_LINK_TARGET, f);
        return RES_OK;
      }
      char* copy = nullptr;
      YK_RETURN_IF_ERROR(allocArrayOf(copy, static_cast<uint32_t>(size) + 1, allocator_));
      class CopySink final : public ByteSink {
       public:
        explicit CopySink(char* out) : out_(out) {}
        ResultCode put(const uint8_t* data, uint32_t n) override {
          std::memcpy(out_, data, n);
          out_ += n;
          return RES_OK;
        }
        char* out_;
      } sink(copy);
      const ResultCode copied = copyStoredMember(stream, archive_, f, sink);
      copy[size] = 0;
      if (copied != RES_OK || !linkTargetValid(reinterpret_cast<const uint8_t*>(copy),
                                               static_cast<uint32_t>(size))) {
        allocator_.free(copy);
        tell(RESTORE_BAD_LINK_TARGET, f);
        return RES_OK;
      }
      targets_[f] = copy;
      return RES_OK;
    }
    StoredContent content(stream, archive_, f);
    (void)report(f, writer_.writeFile(plan_.paths[f], content, attributes(f)));
    return RES_OK;
  }

  // A block larger than the budget, written member by member as it is
  // decoded: a file is renamed into place only when its own CRC holds. A
  // member without a CRC of its own cannot wait for the block's verdict
  // without holding its bytes, so it is reported damaged (DAMAGE_NO_OWN_CRC);
  // the writer always stores one. The block's damage is told at its end.
  ResultCode streamedBlock(ParallelBlockReader& reader, BlockResult& r) {
    PieceCursor cursor(reader, r);
    ResultCode rc = RES_OK;
    const uint32_t first = archive_.blockFirstFile[r.block];
    const uint32_t end = blockFileEnd(archive_, r.block);
    for (uint32_t f = first; rc == RES_OK && f < end; ++f) {
      if (!selected(f) || cat_.files[f].hasData == 0) continue;
      entriesUpTo(f);
      next_ = f + 1;
      const uint32_t k = f - first;
      MemberVerdict verdict = MemberVerdict::damaged;
      if (refused(f)) {
        (void)cursor.through(
            k, [](const uint8_t*, uint32_t) { return true; }, verdict);
        continue;
      }
      const uint64_t size = fileSize64(cat_.files[f]);
      if (entryKind(cat_, metadata_, f) == ENTRY_LINK) {
        // A target is short; one that is not cannot be a valid one.
        char* copy = nullptr;
        if (size < (1u << 20)) {
          rc = allocArrayOf(copy, static_cast<uint32_t>(size) + 1, allocator_);
          if (rc != RES_OK) break;
        }
        uint64_t got = 0;
        const bool reached = cursor.through(
            k,
            [&](const uint8_t* data, uint32_t n) {
              if (copy == nullptr || got + n > size) return false;
              std::memcpy(copy + got, data, n);
              got += n;
              return true;
            },
            verdict);
        if (!reached || verdict != MemberVerdict::intact) {
          allocator_.free(copy);
          streamedDamage(f, reached, verdict, r);
        } else if (copy == nullptr || got != size ||
                   !linkTargetValid(reinterpret_cast<const uint8_t*>(copy),
                                    static_cast<uint32_t>(size))) {
          allocator_.free(copy);
          tell(RESTORE_BAD_LINK_TARGET, f);
        } else {
          copy[size] = 0;
          targets_[f] = copy;
        }
        continue;
      }
      StreamedContent content(cursor, k);
      const RestoreResult written = writer_.writeFile(plan_.paths[f], content, attributes(f));
      content.drain();
      // Damage is told as for a block held whole, whatever the writer met.
      if (!content.sound()) {
        streamedDamage(f, content.reached(), content.verdict(), r);
        continue;
      }
      if (!report(f, written) || placed_ == nullptr || placed_[f].wanted == 0) continue;
      placed_[f].made =
          identifyPlacedFile(writer_.folderDescriptor(), plan_.paths[f], placed_[f].file).status ==
                  RESTORE_OK
              ? 1
              : 0;
    }
    cursor.toEnd();
    if (r.code != RES_OK) {
      RestoreEvent e = event(RESTORE_DAMAGED_BLOCK, NO_FILE);
      e.block = r.block;
      e.damage = r.decodeCode != RES_OK ? DAMAGE_DECODE : DAMAGE_CRC;
      e.code = r.decodeCode;
      tell(e);
    }
    return rc;
  }

  // Why a streamed member was not placed. One the output never reached is
  // told as a whole block's damage would tell it, once the block has ended.
  void streamedDamage(uint32_t f, bool reached, MemberVerdict verdict, const BlockResult& r) {
    RestoreEvent e = event(RESTORE_DAMAGED, f);
    if (!reached) {
      e.damage = r.decodeCode != RES_OK ? DAMAGE_DECODE : DAMAGE_SHORT;
      e.code = r.decodeCode;
    } else {
      e.damage = verdict == MemberVerdict::unchecked ? DAMAGE_NO_OWN_CRC : DAMAGE_CRC;
    }
    tell(e);
  }

  // Decodes the blocks holding selected entries with data and hands each
  // such entry to member() in catalogue order.
  ResultCode walkBlocks() {
    uint8_t* wanted = nullptr;
    YK_RETURN_IF_ERROR(allocArrayOf(wanted, cat_.blockCount, allocator_));
    const uint64_t totalBytes = markWantedBlocks(archive_, options_.selected, wanted);
    ResultCode rc = RES_OK;
    {
      ParallelBlockReader reader(archive_, source_, allocator_);
      const uint32_t threads = options_.threads < 1 ? 1 : options_.threads;
      const ResultCode started = reader.start(
          wanted, BlockReaderSettings{threads, options_.memoryBudget, options_.maxDistances});
      if (started != RES_OK) {
        RestoreEvent e = event(RESTORE_BLOCKS_UNREADABLE, NO_FILE);
        e.code = started;
        tell(e);
      }
      uint64_t doneBytes = 0;
      BlockResult r{};
      while (started == RES_OK && rc == RES_OK && reader.next(r)) {
        if (!blockFitsInMemory(archive_, r.block) && isStoredBlock(archive_, r.block)) {
          rc = storedBlock(r.block);
          doneBytes += blockOutputSize64(cat_.blocks[r.block]);
        } else if (r.stream != nullptr) {
          rc = streamedBlock(reader, r);
          doneBytes += blockOutputSize64(cat_.blocks[r.block]);
        } else {
          if (r.code != RES_OK) {
            RestoreEvent e = event(RESTORE_DAMAGED_BLOCK, NO_FILE);
            e.block = r.block;
            e.damage = blockDamage(r);
            e.code = r.decodeCode;
            tell(e);
          }
          uint64_t offset = 0;
          const uint32_t end = blockFileEnd(archive_, r.block);
          for (uint32_t f = archive_.blockFirstFile[r.block]; rc == RES_OK && f < end; ++f) {
            if (selected(f) && cat_.files[f].hasData != 0) rc = member(f, r, offset);
            offset += cat_.files[f].size;
          }
          doneBytes += r.outputSize;
        }
        reader.release(r);
        RestoreEvent e = event(RESTORE_PROGRESS, NO_FILE);
        e.doneBytes = doneBytes;
        e.totalBytes = totalBytes;
        tell(e);
      }
    }
    allocator_.free(wanted);
    return rc;
  }

  const ArchiveIndex& archive_;
  const Catalogue& cat_;
  const EntryMetadata* metadata_;
  StreamSource& source_;
  Allocator& allocator_;
  const RestoreTreeOptions& options_;
  TreeWriter writer_;
  RestorePlan plan_;
  struct HardLinkTarget {
    PlacedFile file;
    uint8_t wanted;  // a selected hard link names this entry
    uint8_t made;    // placed in this run; `file` is what it became
  };
  uint8_t* dirMade_ = nullptr;
  HardLinkTarget* placed_ = nullptr;
  char** targets_ = nullptr;
  uint32_t next_ = 0;
  uint32_t problems_ = 0;
};

}  // namespace

RestoreTreeOutcome restoreTree(const ArchiveIndex& archive, const EntryMetadata* metadata,
                               StreamSource& source, Allocator& allocator,
                               const RestoreTreeOptions& options) {
  TreeRestorer restorer(archive, metadata, source, allocator, options);
  return restorer.run();
}

}  // namespace ykdec
