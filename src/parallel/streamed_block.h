// streamed_block.h: one block whose output is larger than the reader may
// hold, decoded on a thread of its own into a bounded queue of pieces that
// the consumer takes in order.
//
// The block is streamed within the reader's budget (stream/budget_decode.h:
// its recorded largest distance as the history, or the whole budget and a
// far history on disk), its members checked against their CRCs as they pass
// (stream/member_check.h). The queue holds at most STREAM_QUEUE_PIECES
// pieces of at most STREAM_PIECE_SIZE bytes, so the decoder waits for the
// consumer and the memory held is the window and the queue, whatever the
// block's size. The pieces, their order and the verdicts depend only on the
// archive: the thread only decouples the push of the decoder from the pull
// of the consumer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "archive/catalogue.h"
#include "io/allocator.h"
#include "io/in_stream.h"
#include "io/result_code.h"
#include "stream/member_check.h"

namespace ykdec {

inline constexpr uint32_t STREAM_PIECE_SIZE = 64u << 10;
inline constexpr uint32_t STREAM_QUEUE_PIECES = 4;

enum class PieceKind : uint8_t {
  bytes,      // `size` bytes of member `member` (or of no member, past the last)
  memberEnd,  // member `member` is complete; `verdict` says whether its CRC holds
  blockEnd,   // the last piece: the block's codes and the bytes it produced
};

struct StreamPiece {
  PieceKind kind;
  uint32_t member;  // index in the block's run of files (bytes, memberEnd)
  MemberVerdict verdict;
  const uint8_t* data;  // bytes: valid until the next call for a piece
  uint32_t size;
  /// blockEnd: as BlockResult's code and decodeCode, and the bytes decoded
  /// from real input.
  ResultCode code;
  ResultCode decodeCode;
  uint64_t produced;
};

/// Memory a streamed block holds against the budget: its window and the
/// queue (the decoder's probabilities, as for a block decoded whole, are not
/// counted). The window is planned within the budget less the queue, so the
/// two fit a budget of a chunk and a queue or more.
[[nodiscard]] uint64_t streamedBlockCost(uint64_t outSize, uint64_t maxDistance, uint64_t budget);

class StreamedBlock {
 public:
  /// `stream` is the caller's and must outlive the object; `alloc` must be
  /// usable from two threads.
  StreamedBlock(const ArchiveIndex& archive, uint32_t block, InStream& stream, uint64_t maxDistance,
                uint64_t budget, const char* tempDir, Allocator& alloc);
  /// Stops the decoding thread (if still running) and frees the queue.
  ~StreamedBlock();
  StreamedBlock(const StreamedBlock&) = delete;
  StreamedBlock& operator=(const StreamedBlock&) = delete;

  /// Allocates the queue and starts the thread; RES_NO_MEMORY when either
  /// cannot be had.
  [[nodiscard]] ResultCode start();
  /// The next piece, waiting for it; false after the blockEnd piece.
  [[nodiscard]] bool next(StreamPiece& piece);

  InStream& stream() { return stream_; }
  StreamedBlock* nextLive = nullptr;  // the reader's list of blocks not yet released

 private:
  class Receiver;
  void run();
  // Queues one piece, waiting for room; RES_FAIL once cancelled.
  ResultCode push(const StreamPiece& piece);
  void cancelAndJoin();

  const ArchiveIndex& archive_;
  uint32_t block_;
  InStream& stream_;
  uint64_t maxDistance_;
  uint64_t budget_;
  const char* tempDir_;
  Allocator& alloc_;

  std::mutex mutex_;
  std::condition_variable changed_;
  StreamPiece slots_[STREAM_QUEUE_PIECES] = {};
  uint8_t* buffers_[STREAM_QUEUE_PIECES] = {};
  uint32_t head_ = 0;   // the oldest queued piece
  uint32_t count_ = 0;  // pieces queued, the one the consumer holds included
  bool holding_ = false;
  bool ended_ = false;
  bool cancelled_ = false;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace ykdec
