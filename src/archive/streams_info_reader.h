// streams_info_reader.h: reads a streams info (packed streams, blocks and
// their coders, members) into a Catalogue and a member list.
//
// The catalogue's arrays come from `alloc` (mainAlloc for the archive's own
// streams, tempAlloc for a packed header's). The member list comes from
// tempAlloc and belongs to the caller; the CRC-list scratch arrays are
// released here on every outcome. After a failure everything allocated is
// reachable from the catalogue or the member list.
//
// Counts whose items each need header bytes of their own are refused before
// their arrays are allocated when the remaining bytes cannot hold them, with
// the code that reading the items one by one would end with (RES_BAD_ARCHIVE
// once the bytes run out, or an earlier item's own failure): only the memory
// that a hostile count could claim changes.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "archive/header_reader.h"
#include "io/allocator.h"
#include "io/result_code.h"

namespace ykdec {

/// The size and CRC of every member, blocks in order and members in order
/// within their block: entry k belongs to the k-th file with data. Each
/// array has memberTotal entries, or is absent when memberTotal is 0.
struct MemberList {
  uint32_t memberTotal;
  uint32_t* memberSizes;
  uint32_t* memberSizesHigh;  // their high words; absent when all are 0
  uint8_t* memberCrcDefined;  // 1 where memberCrcs holds the member's CRC
  uint32_t* memberCrcs;
};

void memberListReset(MemberList& members);
/// Frees the arrays through `tempAlloc` and resets; safe after any failure.
void memberListRelease(MemberList& members, Allocator& tempAlloc);

/// Reads sections until ID_END; the cursor stands just after the introducing
/// ID. The caller has reset the catalogue and the member list; sections that
/// do not occur leave them unchanged. `dataOffset` gets the whole data
/// offset; the other overload keeps its low word only.
[[nodiscard]] ResultCode parseStreamsInfo(HeaderCursor& c, uint64_t& dataOffset,
                                          Catalogue& catalogue, MemberList& members,
                                          Allocator& alloc, Allocator& tempAlloc);
[[nodiscard]] ResultCode parseStreamsInfo(HeaderCursor& c, uint32_t& dataOffset,
                                          Catalogue& catalogue, MemberList& members,
                                          Allocator& alloc, Allocator& tempAlloc);

/// The section after ID_PACK_INFO, into the catalogue's packed-stream fields.
[[nodiscard]] ResultCode parsePackedStreams(HeaderCursor& c, uint64_t& dataOffset,
                                            Catalogue& catalogue, Allocator& alloc);

/// The section after ID_BLOCKS_INFO.
[[nodiscard]] ResultCode parseBlocks(HeaderCursor& c, uint32_t& blockCount, Block*& blocks,
                                     Allocator& alloc, Allocator& tempAlloc);

/// One block record: coders, links and packed-input indices. A block without
/// outputs, with fewer inputs than links or with totals beyond 32 bits is
/// refused with RES_BAD_ARCHIVE.
[[nodiscard]] ResultCode parseBlock(HeaderCursor& c, Block& block, Allocator& alloc);

/// The section after ID_MEMBERS_INFO, over the blocks read so far. A block of
/// several members whose sizes are not given is refused with RES_BAD_ARCHIVE;
/// a repeated CRC list is read again from the first member.
[[nodiscard]] ResultCode parseMembers(HeaderCursor& c, uint32_t blockCount, Block* blocks,
                                      MemberList& members, Allocator& tempAlloc);

}  // namespace ykdec
