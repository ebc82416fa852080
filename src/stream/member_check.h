// member_check.h: a block's streamed output split into its members, each
// checked against its CRC as its last byte goes by.
//
// A block's output is its run of members back to back (the consecutive
// entries whose data the block holds), possibly followed by bytes that no
// member owns. MemberCheckSink sits between decodeBlockStream and the
// caller: it hands each member's bytes on, computes that member's CRC and
// the block's CRC as the bytes pass, and reports a member's verdict after
// its last byte and before any byte of the next, so that a caller writing a
// member to a temporary place learns whether to commit it before it moves on.
//
// A member's own CRC vouches for its bytes; the block's verdict (finish)
// comes only after its last byte. The base reader fails every member of a
// block whose size or CRC is wrong, so a caller that must give its results
// commits only after finish() says RES_OK; a caller that may keep intact
// members of a damaged block commits on MemberVerdict::intact. A member that the
// output does not reach gets no verdict. As every CRC check, this needs
// buildCrcTable() to have run.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "codec/block_stream.h"
#include "io/result_code.h"

namespace ykdec {

enum class MemberVerdict : uint8_t {
  intact,     // its CRC is defined and matches
  damaged,    // its CRC is defined and differs
  unchecked,  // it has no CRC: only the block's verdict vouches for it
};

/// Where a block's members go.
class MemberReceiver {
 public:
  virtual ~MemberReceiver() = default;
  /// The next 1 or more bytes of member `index` (0 for the block's first).
  [[nodiscard]] virtual ResultCode memberBytes(uint32_t index, const uint8_t* data,
                                               uint32_t size) = 0;
  /// Member `index` is complete (members of size 0 too, in their place).
  [[nodiscard]] virtual ResultCode memberEnd(uint32_t index, MemberVerdict verdict) = 0;
};

class MemberCheckSink final : public BlockSink {
 public:
  /// `members`: the block's run of `memberCount` entries; `block` gives the
  /// block's CRC. The receiver's failures are returned unchanged.
  MemberCheckSink(const FileEntry* members, uint32_t memberCount, const Block& block,
                  MemberReceiver& receiver);

  [[nodiscard]] ResultCode put(const uint8_t* data, uint32_t size) override;

  /// After the decode, with the block's output size: reports the members of
  /// size 0 at the very end, then the block's verdict: RES_FAIL when the
  /// output was not exactly `outSize` bytes or differs from the block's CRC
  /// (when it has one), RES_OK otherwise. Members that reach past the output
  /// have had no verdict, and fail on their own as the base reader fails
  /// them. A decoder's failure comes before this verdict.
  [[nodiscard]] ResultCode finish(uint64_t outSize);

  /// Members whose verdict has been given.
  uint32_t membersDone() const { return next_; }

 private:
  // Gives the verdicts of the members that are complete at the current
  // position, empty ones included.
  ResultCode endCompleteMembers();

  const FileEntry* members_;
  uint32_t memberCount_;
  const Block& block_;
  MemberReceiver& receiver_;
  uint32_t next_ = 0;        // member being received
  uint64_t memberLeft_ = 0;  // its bytes still to come
  bool memberStarted_ = false;
  uint32_t memberCrc_ = 0;
  uint32_t blockCrc_ = 0;
  uint64_t seen_ = 0;  // output bytes so far
};

}  // namespace ykdec
