// member_check.cpp: splitting a streamed block at its members' boundaries.
#include "stream/member_check.h"

#include <algorithm>

#include "crc/crc32.h"

namespace ykdec {

MemberCheckSink::MemberCheckSink(const FileEntry* members, uint32_t memberCount, const Block& block,
                                 MemberReceiver& receiver)
    : members_(members), memberCount_(memberCount), block_(block), receiver_(receiver) {
  crcStart(blockCrc_);
}

// Stops at a member with bytes still to come, or past the last one. memberStarted_ stays true
// between calls, so a member split over several puts keeps its count and running CRC.
ResultCode MemberCheckSink::endCompleteMembers() {
  while (next_ < memberCount_) {
    if (!memberStarted_) {
      memberLeft_ = fileSize64(members_[next_]);
      crcStart(memberCrc_);
      memberStarted_ = true;
    }
    if (memberLeft_ != 0) return RES_OK;
    const FileEntry& member = members_[next_];
    const MemberVerdict verdict = member.crcDefined == 0               ? MemberVerdict::unchecked
                                  : crcValue(memberCrc_) == member.crc ? MemberVerdict::intact
                                                                       : MemberVerdict::damaged;
    memberStarted_ = false;
    // next_ moves on before the receiver runs, so a verdict it answers with a failure still counts
    // in membersDone().
    YK_RETURN_IF_ERROR(receiver_.memberEnd(next_++, verdict));
  }
  return RES_OK;
}

// With members of 3, 0 and 5 bytes, a put of 4 passes on 3, ends members 0 and 1, then gives 1
// byte to member 2, leaving 4.
ResultCode MemberCheckSink::put(const uint8_t* data, uint32_t size) {
  if (block_.crcDefined != 0) crcAddBytes(blockCrc_, data, size);
  seen_ += size;
  while (size != 0) {
    YK_RETURN_IF_ERROR(endCompleteMembers());
    // Bytes after the last member belong to none.
    if (next_ == memberCount_) return RES_OK;
    // Never 0, since endCompleteMembers has passed every finished member, so the loop always
    // advances.
    const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(size, memberLeft_));
    if (members_[next_].crcDefined != 0) crcAddBytes(memberCrc_, data, part);
    YK_RETURN_IF_ERROR(receiver_.memberBytes(next_, data, part));
    memberLeft_ -= part;
    data += part;
    size -= part;
  }
  return endCompleteMembers();
}

ResultCode MemberCheckSink::finish(uint64_t outSize) {
  // Without output there may be no put, so empty members get their verdicts here.
  YK_RETURN_IF_ERROR(endCompleteMembers());
  YK_FAIL_IF(seen_ != outSize, RES_FAIL);
  YK_FAIL_IF(block_.crcDefined != 0 && crcValue(blockCrc_) != block_.crc, RES_FAIL);
  return RES_OK;
}

}  // namespace ykdec
