// streamed_block.cpp: the decoding thread and the queue between it and the
// consumer.
#include "parallel/streamed_block.h"

#include <algorithm>
#include <cstring>

#include "codec/block_stream.h"
#include "extract/extract_file.h"
#include "stream/budget_decode.h"

namespace ykdec {

namespace {

// Decodes one block on its own thread and passes the output to a consumer through a fixed ring of
// slots. run() drives the decoder, whose check sink calls the Receiver; that cuts the bytes into
// pieces for push(), and the consumer takes them with next(). Both sides share the ring's indices
// and flags under mutex_ and wake each other through changed_. start() must have succeeded before
// next() is called, or the wait there has nothing to end it.
constexpr uint64_t QUEUE_BYTES = uint64_t{STREAM_QUEUE_PIECES} * STREAM_PIECE_SIZE;

// Stops at zero instead of wrapping when the budget is smaller than the queue. The queue is 4 *
// 65536 = 262144 bytes, so a budget of 1048576 leaves 786432 for the window. The cost estimate and
// run() both use this, so they plan with the same figure.
uint64_t windowBudget(uint64_t budget) { return budget > QUEUE_BYTES ? budget - QUEUE_BYTES : 0; }

}  // namespace

uint64_t streamedBlockCost(uint64_t outSize, uint64_t maxDistance, uint64_t budget) {
  const HistoryPlan plan = planHistory(outSize, maxDistance, BUDGET_CHUNK, windowBudget(budget));
  return uint64_t{plan.historySize} + BUDGET_CHUNK + QUEUE_BYTES;
}

// Turns the members' bytes and verdicts into queued pieces.
class StreamedBlock::Receiver final : public MemberReceiver {
 public:
  explicit Receiver(StreamedBlock& owner) : owner_(owner) {}
  ResultCode memberBytes(uint32_t index, const uint8_t* data, uint32_t size) override {
    while (size != 0) {
      // A run of 150000 bytes becomes pieces of 65536, 65536 and 18928, each small enough for one
      // slot buffer.
      const uint32_t part = std::min(size, STREAM_PIECE_SIZE);
      StreamPiece piece{PieceKind::bytes, index, MemberVerdict::unchecked, data, part, RES_OK,
                        RES_OK,           0};
      YK_RETURN_IF_ERROR(owner_.push(piece));
      data += part;
      size -= part;
    }
    return RES_OK;
  }
  ResultCode memberEnd(uint32_t index, MemberVerdict verdict) override {
    return owner_.push(
        StreamPiece{PieceKind::memberEnd, index, verdict, nullptr, 0, RES_OK, RES_OK, 0});
  }

 private:
  StreamedBlock& owner_;
};

StreamedBlock::StreamedBlock(const ArchiveIndex& archive, uint32_t block, InStream& stream,
                             uint64_t maxDistance, uint64_t budget, const char* tempDir,
                             Allocator& alloc)
    : archive_(archive),
      block_(block),
      stream_(stream),
      maxDistance_(maxDistance),
      budget_(budget),
      tempDir_(tempDir),
      alloc_(alloc) {}

StreamedBlock::~StreamedBlock() {
  // The thread writes into buffers_, so it has to be joined before they are freed.
  cancelAndJoin();
  for (uint8_t*& buffer : buffers_) freeAndNull(buffer, alloc_);
}

ResultCode StreamedBlock::start() {
  for (uint8_t*& buffer : buffers_) {
    buffer = static_cast<uint8_t*>(alloc_.alloc(STREAM_PIECE_SIZE));
    YK_FAIL_IF(buffer == nullptr, RES_NO_MEMORY);
  }
  // The one place the standard library may throw: a thread the system refuses.
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    return RES_NO_MEMORY;
  }
  // Set only once the thread exists, so cancelAndJoin() does not join one that was never started.
  started_ = true;
  return RES_OK;
}

void StreamedBlock::cancelAndJoin() {
  if (!started_) return;
  {
    // The flag changes under the lock so that push() cannot test it, miss the change and then
    // sleep through the notification.
    const std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  // Joined after the lock is dropped, because a decoder waiting in push() needs the mutex to wake
  // up and leave.
  thread_.join();
  started_ = false;
}

ResultCode StreamedBlock::push(const StreamPiece& piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return cancelled_ || count_ < STREAM_QUEUE_PIECES; });
  if (cancelled_) return RES_FAIL;
  // The first free slot after the queued ones, wrapping round: head 3 with 2 queued gives 5 % 4 =
  // 1.
  const uint32_t slot = (head_ + count_) % STREAM_QUEUE_PIECES;
  slots_[slot] = piece;
  if (piece.size != 0) {
    std::memcpy(buffers_[slot], piece.data, piece.size);
    // The queued piece must point at the slot's own copy, since the decoder's memory is only
    // borrowed for this call.
    slots_[slot].data = buffers_[slot];
  }
  ++count_;
  changed_.notify_all();
  return RES_OK;
}

bool StreamedBlock::next(StreamPiece& piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The piece handed out last time is given back only now. Until then it still counts as queued,
  // so push() cannot overwrite the bytes the consumer is reading.
  if (holding_) {
    head_ = (head_ + 1) % STREAM_QUEUE_PIECES;
    --count_;
    holding_ = false;
    changed_.notify_all();
  }
  if (ended_) return false;
  // This wait ends even for a block that fails to decode, because run() queues a blockEnd piece
  // after an error as well.
  changed_.wait(lock, [this] { return count_ != 0; });
  piece = slots_[head_];
  holding_ = true;
  if (piece.kind == PieceKind::blockEnd) ended_ = true;
  return true;
}

// On the block's own thread: the decode, then the block's verdict as the
// last piece. Codes as the reader gives for a block decoded whole.
void StreamedBlock::run() {
  const Block& block = archive_.catalogue.blocks[block_];
  const uint32_t first = archive_.blockFirstFile[block_];
  const uint32_t end = blockFileEnd(archive_, block_);
  const uint64_t outSize =
      archive_.view == SizeView::FULL_64 ? blockOutputSize64(block) : blockOutputSize(block);
  Receiver receiver(*this);
  // A block without files (a hostile header may give it any first index) has no members
  // to point at.
  const uint32_t memberCount = end > first ? end - first : 0;
  const FileEntry* members = memberCount != 0 ? archive_.catalogue.files + first : nullptr;
  MemberCheckSink sink(members, memberCount, block, receiver);
  uint64_t produced = 0;
  ResultCode rc = seekToBlock(stream_, archive_, block_);
  if (rc == RES_OK) {
    rc = streamBlockWithinBudget(archive_.catalogue.packedSizes + archive_.blockFirstPack[block_],
                                 block, stream_, outSize, maxDistance_, windowBudget(budget_),
                                 tempDir_, sink,
                                 produced, alloc_);
  }
  // A seek or decode error takes precedence, and the sink's verdict is asked for only after a full
  // decode. A block that decodes but fails the sink's check therefore carries an error in code and
  // RES_OK in decodeCode.
  const ResultCode code = rc != RES_OK ? rc : sink.finish(outSize);
  (void)push(StreamPiece{PieceKind::blockEnd, 0, MemberVerdict::unchecked, nullptr, 0, code, rc,
                         produced});
}

}  // namespace ykdec
