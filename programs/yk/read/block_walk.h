// block_walk.h: the selected entries with data of an archive, decoded ahead on worker
// threads and visited in catalogue order, with every damage put in words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "parallel/block_reader.h"
#include "restore/restore_tree.h"
#include "yk/cli/progress_meter.h"
#include "yk/read/opened_archive.h"

namespace ykdec::tools::yk {

/// Messages on standard error, and names for -v, that clear the progress line first.
class Reporter {
 public:
  /// `names` is where name() prints: standard output, or standard error when standard
  /// output carries data.
  explicit Reporter(bool progress, std::FILE* names = stdout) : meter_(progress), names_(names) {}
  /// Prints `line` and a line break on standard error.
  void line(const std::string& text);
  /// Prints an entry's name (-v) and a line break.
  void name(const std::string& text);
  void progress(uint64_t done, uint64_t total) { meter_.update(done, total); }
  void clearProgress() { meter_.clear(); }

 private:
  ProgressMeter meter_;
  std::FILE* names_;
};

/// One selected entry with data: its bytes when intact, else the reason in words.
/// A member larger than MEMBER_HOLD_LIMIT of a block too large to decode into
/// memory is checked but not held: `bytes` is null and copyStoredMember
/// (extract/stored_member.h) reads it from `archiveStream`.
struct MemberView {
  uint32_t file;
  bool intact;
  std::string reason;  // empty when intact
  const uint8_t* bytes;
  uint64_t size;
  InStream* archiveStream = nullptr;
  /// A member larger than MEMBER_HOLD_LIMIT of a streamed block (one larger
  /// than the memory budget): its bytes went to the walk's piece function as
  /// they were decoded, before this verdict; `bytes` is null.
  bool streamedOut = false;
};

/// The bytes of a streamed member not held for the visit, in order.
using MemberPieceFn = std::function<void(uint32_t file, const uint8_t* data, uint32_t size)>;

/// Members of blocks beyond memory up to this size are copied out for the visit.
inline constexpr uint64_t MEMBER_HOLD_LIMIT = 1u << 20;

struct WalkTotals {
  uint32_t damagedBlocks = 0;
  bool started = true;  // false: the workers could not be set up (reported)
};

/// Decodes the blocks that hold selected entries with data and calls `visit` for each such
/// entry in catalogue order. A damaged block is reported through `reporter` as
/// "block B (files F-L): reason" before its entries are visited; a streamed
/// block's damage is known only at its end, so it is reported after the
/// members whose own CRCs vouched for them. `memoryBudget` 0 is
/// defaultMemoryBudget().
WalkTotals walkSelectedMembers(const OpenedArchive& archive, const std::vector<uint8_t>& selected,
                               uint32_t threads, Reporter& reporter,
                               const std::function<void(const MemberView&)>& visit,
                               uint64_t memoryBudget = 0, const MemberPieceFn& onPiece = {});

/// Damage in words: of a whole block ("block B (...): reason") or of one entry.
[[nodiscard]] std::string damageReason(RestoreDamage damage, ResultCode code, bool wholeBlock);

/// "block 3 (files 12-40)": how messages name a block.
[[nodiscard]] std::string blockLabel(const OpenedArchive& archive, uint32_t block);

}  // namespace ykdec::tools::yk
