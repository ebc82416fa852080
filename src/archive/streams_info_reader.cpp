// streams_info_reader.cpp: packed streams, blocks, coders and members.
#include "archive/streams_info_reader.h"

namespace ykdec {

namespace {

// Coder flag bits; bit 6 has no meaning and is ignored.
constexpr uint8_t CODER_ID_LENGTH_MASK = 0x0F;
constexpr uint8_t CODER_HAS_STREAM_COUNTS = 0x10;
constexpr uint8_t CODER_HAS_PROPS = 0x20;
constexpr uint8_t CODER_HAS_ALTERNATIVES = 0x80;

ResultCode readFlagByte(HeaderCursor& c, uint8_t& flags) { return cursorReadBytes(c, &flags, 1); }

// Alternative-method records are read and discarded; they add no streams.
ResultCode skipAlternatives(HeaderCursor& c) {
  uint8_t flags = 0;
  do {
    YK_RETURN_IF_ERROR(readFlagByte(c, flags));
    YK_RETURN_IF_ERROR(cursorSkip(c, flags & CODER_ID_LENGTH_MASK));
    if ((flags & CODER_HAS_STREAM_COUNTS) != 0) {
      uint32_t ignored = 0;
      YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, ignored));
      YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, ignored));
    }
    if ((flags & CODER_HAS_PROPS) != 0) YK_RETURN_IF_ERROR(cursorSkipProperty(c));
  } while ((flags & CODER_HAS_ALTERNATIVES) != 0);
  return RES_OK;
}

// One coder record into `coder`; with `coder` null the record is only
// consumed (its property bytes skipped), which gives the same result code
// without allocating.
ResultCode readCoder(HeaderCursor& c, CoderRecord* coder, uint32_t& inCount, uint32_t& outCount,
                     Allocator& alloc) {
  uint8_t flags = 0;
  YK_RETURN_IF_ERROR(readFlagByte(c, flags));
  const uint8_t idLength = flags & CODER_ID_LENGTH_MASK;
  MethodId scratch{};
  MethodId& method = coder != nullptr ? coder->method : scratch;
  method.length = idLength;
  YK_RETURN_IF_ERROR(cursorReadBytes(c, method.bytes, idLength));
  inCount = 1;
  outCount = 1;
  if ((flags & CODER_HAS_STREAM_COUNTS) != 0) {
    YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, inCount));
    YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, outCount));
  }
  if (coder != nullptr) {
    coder->inStreamCount = inCount;
    coder->outStreamCount = outCount;
  }
  if ((flags & CODER_HAS_PROPS) != 0) {
    uint64_t size64 = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, size64));
    const auto size = static_cast<uint32_t>(size64);
    // Property bytes that are not there would run out while being copied.
    if (coder == nullptr || size > c.remaining) {
      YK_RETURN_IF_ERROR(cursorSkip(c, size));
    } else {
      YK_FAIL_IF(!bufferAllocate(coder->props, size, alloc), RES_NO_MEMORY);
      YK_RETURN_IF_ERROR(cursorReadBytes(c, coder->props.data, size));
    }
  }
  if ((flags & CODER_HAS_ALTERNATIVES) != 0) YK_RETURN_IF_ERROR(skipAlternatives(c));
  return RES_OK;
}

// Refusing a count early. `count` items of at least one header byte each,
// followed by `trailing` bytes, cannot all be there when they need more bytes
// than remain: reading them one by one would fail before the end. RES_OK when
// they may fit; otherwise the code that such a sequential read ends with,
// found by replaying `readItem` (which takes a HeaderCursor&) on a copy of
// the cursor: its first failure, or RES_BAD_ARCHIVE once the bytes run out
// after the items. Only the array that a hostile count would size is spared;
// the result is the same.
template <typename ReadItem>
ResultCode refuseCountBeyondBytes(const HeaderCursor& c, uint64_t count, uint64_t trailing,
                                  ReadItem readItem) {
  if (count + trailing <= c.remaining) return RES_OK;
  HeaderCursor probe = c;
  for (uint64_t i = 0; i < count; ++i) YK_RETURN_IF_ERROR(readItem(probe));
  // The items were all there; what must follow them is not.
  YK_FAIL_IF(probe.remaining < trailing, RES_BAD_ARCHIVE);
  return RES_OK;
}

ResultCode skipSmallNumber(HeaderCursor& c) {
  uint32_t ignored = 0;
  return cursorReadSmallNumber(c, ignored);
}

ResultCode skipNumber(HeaderCursor& c) {
  uint64_t ignored = 0;
  return cursorReadNumber(c, ignored);
}

ResultCode readCoders(HeaderCursor& c, Block& block, uint64_t& inTotal, uint64_t& outTotal,
                      Allocator& alloc) {
  inTotal = 0;
  outTotal = 0;
  // Every coder record needs at least its flag byte.
  YK_RETURN_IF_ERROR(refuseCountBeyondBytes(c, block.coderCount, 0, [&](HeaderCursor& probe) {
    uint32_t in = 0;
    uint32_t out = 0;
    return readCoder(probe, nullptr, in, out, alloc);
  }));
  YK_RETURN_IF_ERROR(allocArrayOf(block.coders, block.coderCount, alloc));
  for (uint32_t i = 0; i < block.coderCount; ++i) {
    CoderRecord& coder = block.coders[i];
    coderReset(coder);
    coder.inStreamCount = 0;
    coder.outStreamCount = 0;
    coder.method.length = 0;
  }
  for (uint32_t i = 0; i < block.coderCount; ++i) {
    uint32_t in = 0;
    uint32_t out = 0;
    YK_RETURN_IF_ERROR(readCoder(c, &block.coders[i], in, out, alloc));
    inTotal += in;
    outTotal += out;
  }
  return RES_OK;
}

ResultCode readLinks(HeaderCursor& c, Block& block, uint64_t outTotal) {
  // A block without an output has nothing for its members to lie in, and
  // its link count would wrap below zero.
  YK_FAIL_IF(outTotal == 0, RES_BAD_ARCHIVE);
  const uint64_t linkCount = outTotal - 1;
  // Every link is two numbers of at least one byte each.
  YK_RETURN_IF_ERROR(refuseCountBeyondBytes(c, linkCount * 2, 0, skipSmallNumber));
  block.linkCount = static_cast<uint32_t>(linkCount);
  return RES_OK;
}

ResultCode readPackedInputs(HeaderCursor& c, Block& block, uint64_t inTotal) {
  YK_FAIL_IF(inTotal < block.linkCount, RES_BAD_ARCHIVE);
  const uint64_t count = inTotal - block.linkCount;
  if (count == 1) {
    block.packedInputCount = 1;
    return RES_OK;
  }
  // Every packed-input index needs at least one byte; this also keeps the
  // count within 32 bits.
  YK_RETURN_IF_ERROR(refuseCountBeyondBytes(c, count, 0, skipSmallNumber));
  block.packedInputCount = static_cast<uint32_t>(count);
  return RES_OK;
}

void releaseBlocks(uint32_t& blockCount, Block*& blocks, Allocator& alloc) {
  if (blocks != nullptr) {
    for (uint32_t i = 0; i < blockCount; ++i) blockRelease(blocks[i], alloc);
  }
  freeAndNull(blocks, alloc);
  blockCount = 0;
}

ResultCode readBlockCrcs(HeaderCursor& c, uint32_t blockCount, Block* blocks,
                         Allocator& tempAlloc) {
  uint8_t* defined = nullptr;
  uint32_t* crcs = nullptr;
  const ResultCode rc = cursorReadCrcList(c, blockCount, defined, crcs, tempAlloc);
  if (rc == RES_OK) {
    for (uint32_t i = 0; i < blockCount; ++i) {
      blocks[i].crcDefined = defined[i];
      blocks[i].crc = crcs[i];
    }
  }
  tempAlloc.free(defined);
  tempAlloc.free(crcs);
  return rc;
}

// A block with one member and a known CRC lends that CRC to its member; the
// list skips it.
bool memberTakesBlockCrc(const Block& block) {
  return block.memberCount == 1 && block.crcDefined == 1;
}

ResultCode readMemberCrcs(HeaderCursor& c, uint32_t blockCount, const Block* blocks,
                          MemberList& members, Allocator& tempAlloc) {
  uint32_t needed = 0;
  for (uint32_t b = 0; b < blockCount; ++b) {
    if (!memberTakesBlockCrc(blocks[b])) needed += blocks[b].memberCount;
  }
  uint8_t* defined = nullptr;
  uint32_t* crcs = nullptr;
  const ResultCode rc = cursorReadCrcList(c, needed, defined, crcs, tempAlloc);
  if (rc == RES_OK) {
    // A repeated list starts again at the first member.
    uint32_t p = 0;
    uint32_t k = 0;
    for (uint32_t b = 0; b < blockCount; ++b) {
      const Block& block = blocks[b];
      if (memberTakesBlockCrc(block)) {
        members.memberCrcDefined[p] = 1;
        members.memberCrcs[p] = block.crc;
        ++p;
        continue;
      }
      for (uint32_t m = 0; m < block.memberCount; ++m, ++p, ++k) {
        members.memberCrcDefined[p] = defined[k];
        members.memberCrcs[p] = crcs[k];
      }
    }
  }
  tempAlloc.free(defined);
  tempAlloc.free(crcs);
  return rc;
}

// Properties before the member sizes: ID_MEMBER_COUNTS sets every block's
// count, others are skipped. Leaves the ID that ends them (ID_SIZE, ID_CRC or
// ID_END) in `id`.
ResultCode readMemberCounts(HeaderCursor& c, uint32_t blockCount, Block* blocks, uint64_t& id) {
  YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  while (id != ID_SIZE && id != ID_CRC && id != ID_END) {
    if (id == ID_MEMBER_COUNTS) {
      for (uint32_t b = 0; b < blockCount; ++b)
        YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, blocks[b].memberCount));
    } else {
      YK_RETURN_IF_ERROR(cursorSkipProperty(c));
    }
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  }
  return RES_OK;
}

// The member sizes, after ID_SIZE when `sizesGiven`: the first m - 1 of each
// block of m members are listed, and the last takes what they leave of the
// block's output. Allocates the member list; its CRCs start undefined.
ResultCode readMemberSizes(HeaderCursor& c, uint32_t blockCount, const Block* blocks,
                           bool sizesGiven, MemberList& members, Allocator& tempAlloc) {
  uint64_t total = 0;
  uint64_t listedSizes = 0;
  for (uint32_t b = 0; b < blockCount; ++b) {
    const uint32_t m = blocks[b].memberCount;
    total += m;
    if (m > 1) listedSizes += m - 1;
    // Without sizes, only a block's whole output could be told apart.
    YK_FAIL_IF(!sizesGiven && m > 1, RES_BAD_ARCHIVE);
  }
  YK_FAIL_IF(total > UINT32_MAX, RES_BAD_ARCHIVE);
  // One byte at least per listed size, and one for the ID after them.
  if (sizesGiven) YK_RETURN_IF_ERROR(refuseCountBeyondBytes(c, listedSizes, 1, skipNumber));
  members.memberTotal = static_cast<uint32_t>(total);

  YK_RETURN_IF_ERROR(allocArrayOf(members.memberSizes, members.memberTotal, tempAlloc));
  YK_RETURN_IF_ERROR(allocArrayOf(members.memberCrcDefined, members.memberTotal, tempAlloc));
  YK_RETURN_IF_ERROR(allocArrayOf(members.memberCrcs, members.memberTotal, tempAlloc));

  // Sizes and their sum are 64-bit, wrapping modulo 2^64: the low words are
  // what 32-bit arithmetic gives, so a last member that wraps keeps its
  // 32-bit value there. Whether the members fit their block is for the
  // readers of the whole values to judge.
  const uint32_t totalMembers = members.memberTotal;
  auto store = [&](uint32_t p, uint64_t size) {
    members.memberSizes[p] = static_cast<uint32_t>(size);
    return storeHighWord(members.memberSizesHigh, totalMembers, p, highWord(size), tempAlloc);
  };
  uint32_t p = 0;
  for (uint32_t b = 0; b < blockCount; ++b) {
    const uint32_t m = blocks[b].memberCount;
    if (m == 0) continue;
    uint64_t sum = 0;
    if (sizesGiven) {
      for (uint32_t k = 0; k + 1 < m; ++k) {
        uint64_t size = 0;
        YK_RETURN_IF_ERROR(cursorReadNumber(c, size));
        YK_RETURN_IF_ERROR(store(p++, size));
        sum += size;
      }
    }
    YK_RETURN_IF_ERROR(store(p++, blockOutputSize64(blocks[b]) - sum));
  }
  for (uint32_t i = 0; i < members.memberTotal; ++i) {
    members.memberCrcDefined[i] = 0;
    members.memberCrcs[i] = 0;
  }
  return RES_OK;
}

}  // namespace

void memberListReset(MemberList& members) {
  members.memberTotal = 0;
  members.memberSizes = nullptr;
  members.memberSizesHigh = nullptr;
  members.memberCrcDefined = nullptr;
  members.memberCrcs = nullptr;
}

void memberListRelease(MemberList& members, Allocator& tempAlloc) {
  tempAlloc.free(members.memberSizes);
  tempAlloc.free(members.memberSizesHigh);
  tempAlloc.free(members.memberCrcDefined);
  tempAlloc.free(members.memberCrcs);
  memberListReset(members);
}

ResultCode parseStreamsInfo(HeaderCursor& c, uint32_t& dataOffset, Catalogue& catalogue,
                            MemberList& members, Allocator& alloc, Allocator& tempAlloc) {
  // Only an ID_PACK_INFO section sets the offset; without one it stays.
  uint64_t offset = dataOffset;
  const ResultCode rc = parseStreamsInfo(c, offset, catalogue, members, alloc, tempAlloc);
  dataOffset = static_cast<uint32_t>(offset);
  return rc;
}

ResultCode parseStreamsInfo(HeaderCursor& c, uint64_t& dataOffset, Catalogue& catalogue,
                            MemberList& members, Allocator& alloc, Allocator& tempAlloc) {
  uint64_t id = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  for (;;) {
    if (id == ID_END) return RES_OK;
    YK_FAIL_IF(id != ID_PACK_INFO && id != ID_BLOCKS_INFO && id != ID_MEMBERS_INFO, RES_FAIL);
    switch (id) {
      case ID_PACK_INFO:
        YK_RETURN_IF_ERROR(parsePackedStreams(c, dataOffset, catalogue, alloc));
        break;
      case ID_BLOCKS_INFO:
        YK_RETURN_IF_ERROR(parseBlocks(c, catalogue.blockCount, catalogue.blocks, alloc, tempAlloc));
        break;
      case ID_MEMBERS_INFO:
        YK_RETURN_IF_ERROR(
            parseMembers(c, catalogue.blockCount, catalogue.blocks, members, tempAlloc));
        break;
    }
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  }
}

ResultCode parsePackedStreams(HeaderCursor& c, uint64_t& dataOffset, Catalogue& catalogue,
                              Allocator& alloc) {
  uint32_t& packedCount = catalogue.packedCount;
  uint32_t*& packedSizes = catalogue.packedSizes;
  uint8_t*& packedCrcDefined = catalogue.packedCrcDefined;
  uint32_t*& packedCrcs = catalogue.packedCrcs;
  uint64_t offset = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(c, offset));
  dataOffset = offset;
  // A repeated section replaces what the earlier one stored.
  freeAndNull(packedSizes, alloc);
  freeAndNull(catalogue.packedSizesHigh, alloc);
  freeAndNull(packedCrcDefined, alloc);
  freeAndNull(packedCrcs, alloc);
  YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, packedCount));
  YK_RETURN_IF_ERROR(cursorSkipUntilId(c, ID_SIZE));
  // One byte at least per size, and one for the ID after them.
  YK_RETURN_IF_ERROR(refuseCountBeyondBytes(c, packedCount, 1, skipNumber));
  YK_RETURN_IF_ERROR(allocArrayOf(packedSizes, packedCount, alloc));
  for (uint32_t i = 0; i < packedCount; ++i) {
    uint64_t size = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, size));
    packedSizes[i] = static_cast<uint32_t>(size);
    YK_RETURN_IF_ERROR(
        storeHighWord(catalogue.packedSizesHigh, packedCount, i, highWord(size), alloc));
  }
  for (;;) {
    uint64_t id = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
    if (id == ID_END) break;
    if (id == ID_CRC) {
      freeAndNull(packedCrcDefined, alloc);
      freeAndNull(packedCrcs, alloc);
      YK_RETURN_IF_ERROR(cursorReadCrcList(c, packedCount, packedCrcDefined, packedCrcs, alloc));
    } else {
      YK_RETURN_IF_ERROR(cursorSkipProperty(c));
    }
  }
  if (packedCrcDefined == nullptr) {
    YK_RETURN_IF_ERROR(allocArrayOf(packedCrcDefined, packedCount, alloc));
    YK_RETURN_IF_ERROR(allocArrayOf(packedCrcs, packedCount, alloc));
    for (uint32_t i = 0; i < packedCount; ++i) {
      packedCrcDefined[i] = 0;
      packedCrcs[i] = 0;
    }
  }
  return RES_OK;
}

ResultCode parseBlock(HeaderCursor& c, Block& block, Allocator& alloc) {
  YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, block.coderCount));
  uint64_t inTotal = 0;
  uint64_t outTotal = 0;
  YK_RETURN_IF_ERROR(readCoders(c, block, inTotal, outTotal, alloc));

  YK_RETURN_IF_ERROR(readLinks(c, block, outTotal));
  YK_RETURN_IF_ERROR(allocArrayOf(block.links, block.linkCount, alloc));
  for (uint32_t i = 0; i < block.linkCount; ++i) {
    YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, block.links[i].inputIndex));
    YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, block.links[i].outputIndex));
  }

  YK_RETURN_IF_ERROR(readPackedInputs(c, block, inTotal));
  YK_RETURN_IF_ERROR(allocArrayOf(block.packedInputs, block.packedInputCount, alloc));
  if (block.packedInputCount == 1) {
    // The one packed stream feeds the lowest input no link feeds. If every
    // input is bound the entry stays 0; no stage reads it then.
    block.packedInputs[0] = 0;
    uint32_t input = 0;
    if (blockFirstUnlinkedInput(block, static_cast<uint32_t>(inTotal), input)) {
      block.packedInputs[0] = input;
    }
    return RES_OK;
  }
  for (uint32_t i = 0; i < block.packedInputCount; ++i) {
    YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, block.packedInputs[i]));
  }
  return RES_OK;
}

ResultCode parseBlocks(HeaderCursor& c, uint32_t& blockCount, Block*& blocks, Allocator& alloc,
                       Allocator& tempAlloc) {
  YK_RETURN_IF_ERROR(cursorSkipUntilId(c, ID_BLOCK));
  // A repeated section replaces what the earlier one stored.
  releaseBlocks(blockCount, blocks, alloc);
  YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, blockCount));
  YK_RETURN_IF_ERROR(cursorReadExternalByte(c));
  // Every block record needs a byte at least, and ID_BLOCK_OUT_SIZES one
  // more; the replay reads each record into a scratch block.
  YK_RETURN_IF_ERROR(refuseCountBeyondBytes(c, blockCount, 1, [&](HeaderCursor& probe) {
    Block scratch;
    blockReset(scratch);
    const ResultCode rc = parseBlock(probe, scratch, alloc);
    blockRelease(scratch, alloc);
    return rc;
  }));
  YK_RETURN_IF_ERROR(allocArrayOf(blocks, blockCount, alloc));
  for (uint32_t i = 0; i < blockCount; ++i) blockReset(blocks[i]);
  for (uint32_t i = 0; i < blockCount; ++i) YK_RETURN_IF_ERROR(parseBlock(c, blocks[i], alloc));

  YK_RETURN_IF_ERROR(cursorSkipUntilId(c, ID_BLOCK_OUT_SIZES));
  for (uint32_t i = 0; i < blockCount; ++i) {
    Block& block = blocks[i];
    const uint32_t total = blockOutStreamTotal(block);
    // One byte at least per size, and one for the ID after them all.
    YK_RETURN_IF_ERROR(refuseCountBeyondBytes(c, total, 1, skipNumber));
    YK_RETURN_IF_ERROR(allocArrayOf(block.outSizes, total, alloc));
    for (uint32_t k = 0; k < total; ++k) {
      uint64_t size = 0;
      YK_RETURN_IF_ERROR(cursorReadNumber(c, size));
      block.outSizes[k] = static_cast<uint32_t>(size);
      YK_RETURN_IF_ERROR(storeHighWord(block.outSizesHigh, total, k, highWord(size), alloc));
    }
  }

  for (;;) {
    uint64_t id = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
    if (id == ID_END) return RES_OK;
    if (id == ID_CRC) {
      YK_RETURN_IF_ERROR(readBlockCrcs(c, blockCount, blocks, tempAlloc));
    } else {
      YK_RETURN_IF_ERROR(cursorSkipProperty(c));
    }
  }
}

ResultCode parseMembers(HeaderCursor& c, uint32_t blockCount, Block* blocks,
                        MemberList& members, Allocator& tempAlloc) {
  // A repeated section replaces what the earlier one stored.
  memberListRelease(members, tempAlloc);
  if (blocks == nullptr) blockCount = 0;
  for (uint32_t b = 0; b < blockCount; ++b) blocks[b].memberCount = 1;

  uint64_t id = 0;
  YK_RETURN_IF_ERROR(readMemberCounts(c, blockCount, blocks, id));
  const bool sizesGiven = id == ID_SIZE;
  YK_RETURN_IF_ERROR(readMemberSizes(c, blockCount, blocks, sizesGiven, members, tempAlloc));
  if (sizesGiven) YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  for (;;) {
    if (id == ID_END) return RES_OK;
    if (id == ID_CRC) {
      YK_RETURN_IF_ERROR(readMemberCrcs(c, blockCount, blocks, members, tempAlloc));
    } else {
      YK_RETURN_IF_ERROR(cursorSkipProperty(c));
    }
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  }
}

}  // namespace ykdec
