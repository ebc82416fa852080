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
      if (!bufferAllocate(coder->props, size, alloc)) return RES_NO_MEMORY;
      YK_RETURN_IF_ERROR(cursorReadBytes(c, coder->props.data, size));
    }
  }
  if ((flags & CODER_HAS_ALTERNATIVES) != 0) YK_RETURN_IF_ERROR(skipAlternatives(c));
  return RES_OK;
}

// Reads `count` bounded numbers and keeps none: the result a reading of a
// count that the remaining bytes cannot hold ends with.
ResultCode consumeSmallNumbers(HeaderCursor c, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t ignored = 0;
    YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, ignored));
  }
  return RES_OK;
}

ResultCode readCoders(HeaderCursor& c, Block& block, uint64_t& inTotal, uint64_t& outTotal,
                      Allocator& alloc) {
  inTotal = 0;
  outTotal = 0;
  // Every coder record needs at least its flag byte.
  if (block.coderCount > c.remaining) {
    HeaderCursor probe = c;
    for (uint32_t i = 0; i < block.coderCount; ++i) {
      uint32_t in = 0;
      uint32_t out = 0;
      YK_RETURN_IF_ERROR(readCoder(probe, nullptr, in, out, alloc));
    }
    return RES_BAD_ARCHIVE;
  }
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
  if (outTotal == 0) return RES_BAD_ARCHIVE;
  const uint64_t linkCount = outTotal - 1;
  // Every link is two numbers of at least one byte each.
  if (linkCount * 2 > c.remaining) {
    YK_RETURN_IF_ERROR(consumeSmallNumbers(c, linkCount * 2));
    return RES_BAD_ARCHIVE;
  }
  block.linkCount = static_cast<uint32_t>(linkCount);
  return RES_OK;
}

ResultCode readPackedInputs(HeaderCursor& c, Block& block, uint64_t inTotal) {
  if (inTotal < block.linkCount) return RES_BAD_ARCHIVE;
  const uint64_t count = inTotal - block.linkCount;
  if (count == 1) {
    block.packedInputCount = 1;
    return RES_OK;
  }
  // Every packed-input index needs at least one byte; this also keeps the
  // count within 32 bits.
  if (count > c.remaining) {
    YK_RETURN_IF_ERROR(consumeSmallNumbers(c, count));
    return RES_BAD_ARCHIVE;
  }
  block.packedInputCount = static_cast<uint32_t>(count);
  return RES_OK;
}

void releaseBlocks(uint32_t& blockCount, Block*& blocks, Allocator& alloc) {
  if (blocks != nullptr) {
    for (uint32_t i = 0; i < blockCount; ++i) blockRelease(blocks[i], alloc);
  }
  alloc.free(blocks);
  blocks = nullptr;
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

void releaseMembers(uint32_t*& memberSizes, uint8_t*& memberCrcDefined, uint32_t*& memberCrcs,
                    Allocator& tempAlloc) {
  tempAlloc.free(memberSizes);
  tempAlloc.free(memberCrcDefined);
  tempAlloc.free(memberCrcs);
  memberSizes = nullptr;
  memberCrcDefined = nullptr;
  memberCrcs = nullptr;
}

// A block with one member and a known CRC lends that CRC to its member; the
// list skips it.
bool memberTakesBlockCrc(const Block& block) {
  return block.memberCount == 1 && block.crcDefined == 1;
}

ResultCode readMemberCrcs(HeaderCursor& c, uint32_t blockCount, const Block* blocks,
                          uint8_t* memberCrcDefined, uint32_t* memberCrcs, Allocator& tempAlloc) {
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
        memberCrcDefined[p] = 1;
        memberCrcs[p] = block.crc;
        ++p;
        continue;
      }
      for (uint32_t m = 0; m < block.memberCount; ++m, ++p, ++k) {
        memberCrcDefined[p] = defined[k];
        memberCrcs[p] = crcs[k];
      }
    }
  }
  tempAlloc.free(defined);
  tempAlloc.free(crcs);
  return rc;
}

}  // namespace

ResultCode parseStreamsInfo(HeaderCursor& c, uint32_t& dataOffset, Catalogue& catalogue,
                            uint32_t& memberTotal, uint32_t*& memberSizes,
                            uint8_t*& memberCrcDefined, uint32_t*& memberCrcs, Allocator& alloc,
                            Allocator& tempAlloc) {
  uint64_t id = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  for (;;) {
    switch (id) {
      case ID_END:
        return RES_OK;
      case ID_PACK_INFO:
        YK_RETURN_IF_ERROR(parsePackedStreams(c, dataOffset, catalogue.packedCount,
                                              catalogue.packedSizes, catalogue.packedCrcDefined,
                                              catalogue.packedCrcs, alloc));
        break;
      case ID_BLOCKS_INFO:
        YK_RETURN_IF_ERROR(parseBlocks(c, catalogue.blockCount, catalogue.blocks, alloc, tempAlloc));
        break;
      case ID_MEMBERS_INFO:
        YK_RETURN_IF_ERROR(parseMembers(c, catalogue.blockCount, catalogue.blocks, memberTotal,
                                        memberSizes, memberCrcDefined, memberCrcs, tempAlloc));
        break;
      default:
        return RES_FAIL;
    }
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  }
}

ResultCode parsePackedStreams(HeaderCursor& c, uint32_t& dataOffset, uint32_t& packedCount,
                              uint32_t*& packedSizes, uint8_t*& packedCrcDefined,
                              uint32_t*& packedCrcs, Allocator& alloc) {
  uint64_t offset = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(c, offset));
  dataOffset = static_cast<uint32_t>(offset);
  // A repeated section replaces what the earlier one stored.
  alloc.free(packedSizes);
  alloc.free(packedCrcDefined);
  alloc.free(packedCrcs);
  packedSizes = nullptr;
  packedCrcDefined = nullptr;
  packedCrcs = nullptr;
  YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, packedCount));
  YK_RETURN_IF_ERROR(cursorSkipUntilId(c, ID_SIZE));
  // One byte at least per size, and one for the ID after them.
  if (static_cast<uint64_t>(packedCount) + 1 > c.remaining) return RES_BAD_ARCHIVE;
  YK_RETURN_IF_ERROR(allocArrayOf(packedSizes, packedCount, alloc));
  for (uint32_t i = 0; i < packedCount; ++i) {
    uint64_t size = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, size));
    packedSizes[i] = static_cast<uint32_t>(size);
  }
  for (;;) {
    uint64_t id = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
    if (id == ID_END) break;
    if (id == ID_CRC) {
      alloc.free(packedCrcDefined);
      alloc.free(packedCrcs);
      packedCrcDefined = nullptr;
      packedCrcs = nullptr;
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
  // more. A count beyond that fails as the records run out; reading them one
  // at a time into a scratch record tells with which code.
  if (static_cast<uint64_t>(blockCount) + 1 > c.remaining) {
    HeaderCursor probe = c;
    for (uint32_t i = 0; i < blockCount; ++i) {
      Block scratch;
      blockReset(scratch);
      const ResultCode rc = parseBlock(probe, scratch, alloc);
      blockRelease(scratch, alloc);
      YK_RETURN_IF_ERROR(rc);
    }
    return RES_BAD_ARCHIVE;
  }
  YK_RETURN_IF_ERROR(allocArrayOf(blocks, blockCount, alloc));
  for (uint32_t i = 0; i < blockCount; ++i) blockReset(blocks[i]);
  for (uint32_t i = 0; i < blockCount; ++i) YK_RETURN_IF_ERROR(parseBlock(c, blocks[i], alloc));

  YK_RETURN_IF_ERROR(cursorSkipUntilId(c, ID_BLOCK_OUT_SIZES));
  for (uint32_t i = 0; i < blockCount; ++i) {
    Block& block = blocks[i];
    const uint32_t total = blockOutStreamTotal(block);
    // One byte at least per size, and one for the ID after them all.
    if (static_cast<uint64_t>(total) + 1 > c.remaining) return RES_BAD_ARCHIVE;
    YK_RETURN_IF_ERROR(allocArrayOf(block.outSizes, total, alloc));
    for (uint32_t k = 0; k < total; ++k) {
      uint64_t size = 0;
      YK_RETURN_IF_ERROR(cursorReadNumber(c, size));
      block.outSizes[k] = static_cast<uint32_t>(size);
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
                        uint32_t& memberTotal, uint32_t*& memberSizes,
                        uint8_t*& memberCrcDefined, uint32_t*& memberCrcs,
                        Allocator& tempAlloc) {
  // A repeated section replaces what the earlier one stored.
  releaseMembers(memberSizes, memberCrcDefined, memberCrcs, tempAlloc);
  if (blocks == nullptr) blockCount = 0;
  for (uint32_t b = 0; b < blockCount; ++b) blocks[b].memberCount = 1;
  memberTotal = blockCount;

  uint64_t id = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  while (id != ID_SIZE && id != ID_CRC && id != ID_END) {
    if (id == ID_MEMBER_COUNTS) {
      memberTotal = 0;
      for (uint32_t b = 0; b < blockCount; ++b) {
        YK_RETURN_IF_ERROR(cursorReadSmallNumber(c, blocks[b].memberCount));
        memberTotal += blocks[b].memberCount;
      }
    } else {
      YK_RETURN_IF_ERROR(cursorSkipProperty(c));
    }
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  }

  const bool sizesGiven = id == ID_SIZE;
  uint64_t total = 0;
  uint64_t explicitSizes = 0;  // the sizes ID_SIZE lists: m - 1 per block
  for (uint32_t b = 0; b < blockCount; ++b) {
    const uint32_t m = blocks[b].memberCount;
    total += m;
    if (m > 1) explicitSizes += m - 1;
    // Without sizes, only a block's whole output could be told apart.
    if (!sizesGiven && m > 1) return RES_BAD_ARCHIVE;
  }
  if (total > UINT32_MAX) return RES_BAD_ARCHIVE;
  // One byte at least per listed size, and one for the ID after them.
  if (sizesGiven && explicitSizes + 1 > c.remaining) return RES_BAD_ARCHIVE;
  memberTotal = static_cast<uint32_t>(total);

  YK_RETURN_IF_ERROR(allocArrayOf(memberSizes, memberTotal, tempAlloc));
  YK_RETURN_IF_ERROR(allocArrayOf(memberCrcDefined, memberTotal, tempAlloc));
  YK_RETURN_IF_ERROR(allocArrayOf(memberCrcs, memberTotal, tempAlloc));

  uint32_t p = 0;
  for (uint32_t b = 0; b < blockCount; ++b) {
    const uint32_t m = blocks[b].memberCount;
    if (m == 0) continue;
    uint32_t sum = 0;
    if (sizesGiven) {
      for (uint32_t k = 0; k + 1 < m; ++k) {
        uint64_t size = 0;
        YK_RETURN_IF_ERROR(cursorReadNumber(c, size));
        memberSizes[p++] = static_cast<uint32_t>(size);
        sum += static_cast<uint32_t>(size);
      }
    }
    // The last member takes what the others leave of the block's output.
    memberSizes[p++] = blockOutputSize(blocks[b]) - sum;
  }
  if (sizesGiven) YK_RETURN_IF_ERROR(cursorReadNumber(c, id));

  for (uint32_t i = 0; i < memberTotal; ++i) {
    memberCrcDefined[i] = 0;
    memberCrcs[i] = 0;
  }
  for (;;) {
    if (id == ID_END) return RES_OK;
    if (id == ID_CRC) {
      YK_RETURN_IF_ERROR(
          readMemberCrcs(c, blockCount, blocks, memberCrcDefined, memberCrcs, tempAlloc));
    } else {
      YK_RETURN_IF_ERROR(cursorSkipProperty(c));
    }
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
  }
}

}  // namespace ykdec
