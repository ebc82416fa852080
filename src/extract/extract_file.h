// extract_file.h: the bytes of one file, with the last decoded block cached.
//
// A file's bytes are a member of a block, and a block can only be decoded
// from its start, so extractFile decodes a whole block into one buffer from
// mainAlloc and keeps it in three variables that the caller owns and passes
// on every call. Consecutive files of one block then cost one decode and no
// read of the archive.
//
// The allocation behind `blockBuffer` holds, after the block's output, a
// table of the 64-bit offsets of the files in the block's run and of their
// CRCs, built once per decode; a file's offset is then a lookup instead of a
// sum over the members before it, so a solid block of many files is not
// quadratic, and the block's CRC is derived from its members' CRCs, so each
// byte is checksummed once. The table is
// invisible to the caller: `blockBufferSize` is the output size, and the
// whole allocation is freed through mainAlloc with blockBuffer as usual.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "io/allocator.h"
#include "io/in_stream.h"
#include "io/result_code.h"

namespace ykdec {

/// Positions `stream` at block b's first packed stream; RES_UNSUPPORTED when
/// the catalogue lists no packed stream for it. The position is the 32-bit
/// one (packedStreamPosition) for an index read with SizeView::LOW_32, the
/// 64-bit one (seek64) for SizeView::FULL_64.
[[nodiscard]] ResultCode seekToBlock(InStream& stream, const ArchiveIndex& archive, uint32_t b);

/// Yields the bytes of file `fileIndex` (below the file count): on RES_OK they
/// are the `memberSize` bytes at blockBuffer + memberOffset, valid until the
/// next call or until the caller frees blockBuffer through mainAlloc.
///
/// The cache starts as cachedBlock NO_BLOCK, blockBuffer null, blockBufferSize
/// 0. A file without a block drops it; a file of another block replaces it; a
/// block whose output is empty is decoded afresh at every call. The block's
/// output size and CRC and the file's range and CRC are verified (RES_FAIL);
/// decodeBlock's code is returned unchanged. After a non-zero result the cache
/// serves only to free blockBuffer. Sizes are the low words, as YkDec reads
/// them; with an index read with SizeView::FULL_64 a block that does not fit
/// them (blockFitsInMemory) is RES_UNSUPPORTED.
[[nodiscard]] ResultCode extractFile(InStream& stream, const ArchiveIndex& archive,
                                     uint32_t fileIndex, uint32_t& cachedBlock,
                                     uint8_t*& blockBuffer, uint32_t& blockBufferSize,
                                     uint32_t& memberOffset, uint32_t& memberSize,
                                     Allocator& mainAlloc, Allocator& tempAlloc);

}  // namespace ykdec
