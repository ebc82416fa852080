// stored_member.h: the bytes of one file of a stored block, read straight
// from the archive instead of from a decoded copy of the block.
//
// A block of the Copy method holds its output as it is, so a member lies in
// the packed stream at the same offset as in the output. Blocks of 4 GiB or
// more cannot be decoded into memory (the in-memory decoders' sizes are
// 32-bit), and this is how the library's readers of the whole 64-bit sizes
// serve their files: verified first, then copied in pieces, in a second
// read, so that nothing reaches the receiver before the CRCs are checked.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "io/in_stream.h"
#include "io/result_code.h"

namespace ykdec {

/// Receives bytes in order. A non-zero result stops the copy and is
/// returned unchanged.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual ResultCode put(const uint8_t* data, uint32_t size) = 0;
};

/// Whether block b has the one shape read without decoding: one Copy coder
/// fed by one packed stream, listed in the catalogue.
[[nodiscard]] bool isStoredBlock(const ArchiveIndex& index, uint32_t b);

/// Verifies file `fileIndex` of a stored block of `index` (read with
/// SizeView::FULL_64) against its CRC and, with `checkBlock`, the whole block
/// against the block's CRC (one read of the block serving both); then, when
/// `sink` is given, reads the file again and hands it over in pieces.
/// RES_UNSUPPORTED for a block of another shape; RES_CORRUPT_DATA when the
/// packed size differs from the output size or the stream ends early;
/// RES_FAIL for a CRC mismatch or a stream giving more than asked; a failing
/// seek's, read's or sink's code unchanged. A file without data gives RES_OK
/// and hands over nothing.
[[nodiscard]] ResultCode readStoredMember(InStream& stream, const ArchiveIndex& index,
                                          uint32_t fileIndex, bool checkBlock, ByteSink* sink);

/// The steps apart, for readers that check a block once and its members one
/// by one: block b against its CRC (RES_OK without reading when it has
/// none), with the codes of readStoredMember.
[[nodiscard]] ResultCode checkStoredBlock(InStream& stream, const ArchiveIndex& index, uint32_t b);
/// Hands file `fileIndex` to `sink` without checking it: for a caller that
/// has checked it with readStoredMember.
[[nodiscard]] ResultCode copyStoredMember(InStream& stream, const ArchiveIndex& index,
                                          uint32_t fileIndex, ByteSink& sink);

}  // namespace ykdec
