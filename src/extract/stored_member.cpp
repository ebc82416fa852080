// stored_member.cpp: verification and copy of a member of a stored block.
#include "extract/stored_member.h"

#include "codec/block_decoder.h"
#include "crc/crc32.h"

namespace ykdec {
namespace {

// Reads `length` bytes from `position` on and passes each piece to `take`,
// which returns a ResultCode.
template <typename Take>
ResultCode readRange(InStream& stream, uint64_t position, uint64_t length, Take take) {
  YK_RETURN_IF_ERROR(stream.seek64(position));
  while (length != 0) {
    // A single read can ask for at most UINT32_MAX bytes, so a longer range takes several rounds:
    // with 5 GiB left, the first asks for 4294967295. A short read is fine, since only what came
    // is subtracted and the loop asks again.
    const uint32_t wanted = length < UINT32_MAX ? static_cast<uint32_t>(length) : UINT32_MAX;
    const uint8_t* piece = nullptr;
    uint32_t got = 0;
    YK_RETURN_IF_ERROR(stream.read(&piece, wanted, &got));
    // A successful read of nothing while bytes are still due would leave `length` unchanged and
    // the loop without an end.
    YK_FAIL_IF(got == 0, RES_CORRUPT_DATA);
    // More bytes than asked for would make the unsigned `length` wrap around below.
    YK_FAIL_IF(got > wanted, RES_FAIL);
    YK_RETURN_IF_ERROR(take(piece, got));
    length -= got;
  }
  return RES_OK;
}

// The offset of file f in its block b: the sizes of the block's files before it.
uint64_t memberOffset(const ArchiveIndex& index, uint32_t b, uint32_t f) {
  uint64_t offset = 0;
  // With sizes 10, 20 and 30, the block's third file starts at 30, and its first at 0. The sum is
  // redone at each call.
  for (uint32_t k = index.blockFirstFile[b]; k < f; ++k)
    offset += fileSize64(index.catalogue.files[k]);
  return offset;
}

}  // namespace

bool isStoredBlock(const ArchiveIndex& index, uint32_t b) {
  const Catalogue& cat = index.catalogue;
  const Block& block = cat.blocks[b];
  // The bound on blockFirstPack matters to storedOutput, which uses that index for the packed size
  // and position once this test has passed.
  return block.coderCount == 1 && block.packedInputCount == 1 &&
         index.blockFirstPack[b] < cat.packedCount &&
         methodIdEquals(block.coders[0].method, COPY_METHOD_ID);
}

namespace {

// Where block b's output lies in the archive; RES_UNSUPPORTED and
// RES_CORRUPT_DATA as readStoredMember gives them.
ResultCode storedOutput(const ArchiveIndex& index, uint32_t b, uint64_t& start, uint64_t& output) {
  YK_FAIL_IF(!isStoredBlock(index, b), RES_UNSUPPORTED);
  output = blockOutputSize64(index.catalogue.blocks[b]);
  // Only with equal sizes does an offset in the output hold for the packed stream too.
  YK_FAIL_IF(packedSize64(index.catalogue, index.blockFirstPack[b]) != output, RES_CORRUPT_DATA);
  start = packedStreamPosition64(index, b, 0);
  return RES_OK;
}

}  // namespace

ResultCode checkStoredBlock(InStream& stream, const ArchiveIndex& index, uint32_t b) {
  uint64_t start = 0;
  uint64_t output = 0;
  YK_RETURN_IF_ERROR(storedOutput(index, b, start, output));
  const Block& block = index.catalogue.blocks[b];
  // The block's shape and size are already checked here, so a block without a CRC can still be
  // refused.
  if (block.crcDefined == 0) return RES_OK;
  uint32_t crc = 0;
  crcStart(crc);
  YK_RETURN_IF_ERROR(readRange(stream, start, output, [&](const uint8_t* piece, uint32_t got) {
    crcAddBytes(crc, piece, got);
    return RES_OK;
  }));
  YK_FAIL_IF(crcValue(crc) != block.crc, RES_FAIL);
  return RES_OK;
}

ResultCode copyStoredMember(InStream& stream, const ArchiveIndex& index, uint32_t fileIndex,
                            ByteSink& sink) {
  const uint32_t b = index.fileBlock[fileIndex];
  const uint64_t size = fileSize64(index.catalogue.files[fileIndex]);
  // NO_BLOCK must be caught before `b` is used as an index.
  if (b == NO_BLOCK || size == 0) return RES_OK;
  uint64_t start = 0;
  uint64_t output = 0;
  YK_RETURN_IF_ERROR(storedOutput(index, b, start, output));
  return readRange(stream, start + memberOffset(index, b, fileIndex), size,
                   [&](const uint8_t* piece, uint32_t got) { return sink.put(piece, got); });
}

ResultCode readStoredMember(InStream& stream, const ArchiveIndex& index, uint32_t fileIndex,
                            bool checkBlock, ByteSink* sink) {
  const uint32_t b = index.fileBlock[fileIndex];
  const FileEntry& entry = index.catalogue.files[fileIndex];
  if (b == NO_BLOCK) return RES_OK;
  uint64_t start = 0;
  uint64_t output = 0;
  YK_RETURN_IF_ERROR(storedOutput(index, b, start, output));
  const Block& block = index.catalogue.blocks[b];
  const uint64_t offset = memberOffset(index, b, fileIndex);
  const uint64_t size = fileSize64(entry);
  const uint64_t end = offset + size;  // within the output: checkFullSizes

  // Without a block CRC the request lapses: only the member is read, or nothing if it has no CRC
  // either.
  checkBlock = checkBlock && block.crcDefined != 0;
  if (checkBlock || entry.crcDefined != 0) {
    uint32_t blockCrc = 0;
    uint32_t fileCrc = 0;
    crcStart(blockCrc);
    crcStart(fileCrc);
    // The whole block, or only the member, with the member's part of every
    // piece added to its own CRC.
    const uint64_t from = checkBlock ? 0 : offset;
    // Position in the block's output of the next piece's first byte, comparable with `offset` and
    // `end` in both modes.
    uint64_t at = from;
    YK_RETURN_IF_ERROR(readRange(
        stream, start + from, checkBlock ? output : size,
        [&](const uint8_t* piece, uint32_t got) {
          if (checkBlock) crcAddBytes(blockCrc, piece, got);
          // Clips the piece to the member. For a member at 100 to 150 and pieces of 64 bytes, the
          // first gives lo 100, hi 64 and adds nothing, the second adds 28 bytes from piece + 36,
          // the third 22.
          const uint64_t lo = at > offset ? at : offset;
          const uint64_t hi = at + got < end ? at + got : end;
          if (lo < hi) crcAddBytes(fileCrc, piece + (lo - at), static_cast<uint32_t>(hi - lo));
          at += got;
          return RES_OK;
        }));
    YK_FAIL_IF(checkBlock && crcValue(blockCrc) != block.crc, RES_FAIL);
    YK_FAIL_IF(entry.crcDefined != 0 && crcValue(fileCrc) != entry.crc, RES_FAIL);
  }
  // Reached only once the CRCs match; the copy seeks again, so it doesn't depend on where the
  // check left the stream.
  return sink != nullptr ? copyStoredMember(stream, index, fileIndex, *sink) : RES_OK;
}

}  // namespace ykdec
