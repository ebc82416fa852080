// block_reader.h: decodes an archive's blocks ahead on worker threads and
// hands them to one consumer in block order.
//
// Each worker reads the archive through a stream of its own (from a
// StreamSource) and decodes whole blocks into buffers from the reader's
// allocator. A block whose output is larger than the memory budget (or 4 GiB
// or more) is streamed instead: delivered without a buffer, its pieces and
// its members' verdicts taken in order through nextPiece while a thread of
// its own decodes it within the budget (parallel/streamed_block.h). A block
// is started only while what the blocks started and not yet released hold
// (whole outputs, or a streamed block's window and queue) fits in the
// budget; one that does not fit starts only when nothing else is held. At
// most two blocks per worker are started and not yet released, which keeps
// every worker busy without holding the whole budget for nothing. Blocks are
// started in order and delivered in order, and what is delivered for a block
// depends only on the archive, never on the number of threads or their
// timing. With one thread no worker is started: next() decodes on the
// caller's thread (a streamed block still gets its own decoding thread, from
// the moment it is delivered until it is released).
//
// A damaged block is delivered like any other, with its code and the bytes
// that were decoded before the damage, so that the members before it can
// still be checked against their own CRCs (memberCheck). In an index read
// with SizeView::FULL_64, a stored block of 4 GiB or more, and an RCM block
// whose packed stream is 4 GiB or more, is delivered undecoded, with
// RES_UNSUPPORTED and no bytes, and its cost against the budget is 0;
// consumers read a stored one from the archive (extract/stored_member.h).
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "io/allocator.h"
#include "io/in_stream.h"
#include "io/result_code.h"
#include "parallel/allocator_array.h"
#include "parallel/streamed_block.h"
#include "parallel/system_resources.h"

namespace ykdec {

/// Gives every worker its own stream over the same archive.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  /// A new stream, or null when none can be opened.
  virtual InStream* openStream() = 0;
  virtual void closeStream(InStream* stream) = 0;
};

/// What the reader found for one block.
struct BlockResult {
  uint32_t block;
  /// RES_OK when the block decoded whole and its CRC (where stored) matches;
  /// else the decoder's code, or RES_FAIL for a short output or a CRC
  /// mismatch, or the stream's or the allocator's code.
  ResultCode code;
  /// The decoder's own code (RES_OK also when only the CRC failed).
  ResultCode decodeCode;
  uint8_t* data;        // outputSize bytes from the reader's allocator (null for 0)
  uint32_t outputSize;  // the block's output size as the catalogue gives it
  uint32_t valid;       // bytes at the start of data decoded from real input
  /// For each entry of the block's run of files (from its first file on):
  /// 1 when it has data, lies within the valid bytes and its own CRC, where
  /// stored, matches. Checked by the worker, so the consumer need not.
  uint8_t* memberOk;
  uint32_t firstFile;
  uint32_t runLength;
  uint64_t heldBytes;  // counted against the budget until release()
  /// Non-null for a streamed block: data and memberOk are null, and code,
  /// decodeCode and valid are final only once nextPiece has given blockEnd.
  StreamedBlock* stream;
};

/// Why a block did not check out, which `code` alone cannot tell: RES_FAIL is
/// both a short output and a CRC mismatch.
enum class BlockFault : uint8_t {
  none,         // the block decoded whole and its CRC, where stored, matches
  decode,       // the decoder failed (decodeCode)
  shortOutput,  // it decoded without error but gave fewer bytes than the block holds
  crcMismatch,  // whole, but its CRC does not match
};
/// The fault of a block the reader delivered (of a streamed one, once its end came).
[[nodiscard]] inline BlockFault blockFault(const BlockResult& r) {
  if (r.code == RES_OK) return BlockFault::none;
  if (r.decodeCode != RES_OK) return BlockFault::decode;
  return r.valid < r.outputSize ? BlockFault::shortOutput : BlockFault::crcMismatch;
}

struct BlockReaderSettings {
  uint32_t threads;       // 1: decode on the consumer's thread
  uint64_t memoryBudget;  // bytes held at once: outputs, or a streamed block's window
  /// Per block its recorded largest distance (DISTANCE_NOT_RECORDED where
  /// absent); null: none recorded, so a streamed RCM block has a far history.
  const uint64_t* maxDistances = nullptr;
  const char* tempDir = nullptr;  // for far histories; null: the system's
};

/// Marks in `wanted` (blockCount entries) the blocks that hold data of a
/// selected entry (`selected[f]` non-zero, or every entry when `selected` is
/// null) and returns their total output size, the bytes a walk over them
/// decodes.
uint64_t markWantedBlocks(const ArchiveIndex& archive, const uint8_t* selected, uint8_t* wanted);

class ParallelBlockReader {
 public:
  /// `allocator` must be usable from several threads when settings.threads
  /// is above 1 (HeapAllocator is); the reader serialises its own calls.
  ParallelBlockReader(const ArchiveIndex& archive, StreamSource& source, Allocator& allocator);
  ~ParallelBlockReader();
  ParallelBlockReader(const ParallelBlockReader&) = delete;
  ParallelBlockReader& operator=(const ParallelBlockReader&) = delete;

  /// Prepares decoding of the blocks b for which `wanted[b]` is non-zero
  /// (every block when `wanted` is null), in order. RES_NO_MEMORY when the
  /// reader's own tables cannot be had; RES_FAIL when no stream opens.
  [[nodiscard]] ResultCode start(const uint8_t* wanted, const BlockReaderSettings& settings);

  /// The next wanted block, waiting for it; false when all were delivered.
  /// The result holds its buffer until release().
  [[nodiscard]] bool next(BlockResult& result);
  /// For a streamed result: its next piece, waiting for it; false after
  /// blockEnd, when result's code, decodeCode and valid (the low word of the
  /// bytes produced) are set from it. False at once for other results.
  [[nodiscard]] bool nextPiece(BlockResult& result, StreamPiece& piece);
  /// Gives a delivered block's buffer back (a streamed one is stopped where
  /// it is), which may let later blocks start.
  void release(BlockResult& result);

  /// Stops the workers and frees whatever was not delivered or released.
  void stop();

  /// Largest number of output bytes held at once so far.
  [[nodiscard]] uint64_t peakHeldBytes() const;

  struct Shared;

 private:
  AllocatorBox<Shared> shared_;
};

/// Whether file `fileIndex`, whose bytes are `offset` bytes into its block,
/// can be trusted in `result`: RES_OK when its range lies in the valid bytes
/// and its own CRC matches (or, without a stored CRC, when the whole block
/// is sound); RES_FAIL for a CRC mismatch; otherwise the block's code.
[[nodiscard]] ResultCode memberCheck(const ArchiveIndex& archive, const BlockResult& result,
                                     uint32_t fileIndex, uint64_t offset);

}  // namespace ykdec
