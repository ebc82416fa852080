// block_pipeline.h: packs a run's blocks, up to WriterOptions::threads at a time on threads
// of their own, and hands their packed streams to the sink strictly in block order.
//
// A block reads its members while it is packed (block_reader.h), so no block's input is
// ever held whole: the encoder sees it through its window. Only the calling thread writes
// to the sink: it takes the packed stream of the block first in line in batches as it
// grows, so reading and packing on one thread overlap writing on the other. A block packed
// ahead of it keeps its stream in memory up to a bound (about blockSizeCap, 1 to 64 MiB)
// and then waits until it is first in line and drained, so a run holds about threads x
// (2 x bound + encoder state) bytes whatever the size of its files. Waiting costs only
// parallelism, and only when large blocks follow each other; spilling to a temporary file
// instead would cost disk space and a second copy of the data.
//
// The bytes of a block depend only on its input and the options, and blocks reach the sink
// in the order they were submitted, so the archive is the same for every thread count. At
// most `threads` blocks are packed at once, started in block order, and up to twice as
// many are in flight: a thread that finishes its block while an older one is still being
// packed starts on the next block. The pipeline keeps the run's progress figure, and calls
// the progress and source-failure callbacks from the calling thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "encoder/segmented_encoder.h"
#include "writer/block_reader.h"
#include "writer/header_encoding.h"
#include "writer/test_writer_options.h"

namespace ykdec::tools {

/// One block of the plan: its members (indices into the entries, or NO_ENTRY), its method
/// and the bytes its entries state.
struct BlockPlan {
  std::vector<size_t> members;
  WriterMethod method = WriterMethod::rcm;
  uint64_t size = 0;
};

class BlockPipeline {
 public:
  BlockPipeline(const std::vector<WriterEntry>& entries, const TestWriterOptions& options,
                uint64_t totalInput, ArchiveSink& sink);
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;
  /// Stops the packing threads still running; their blocks are dropped.
  ~BlockPipeline();

  /// Packs `plan` as the next block, first emitting the oldest blocks while 2 x `threads`
  /// are in flight. False when the sink or a source failed on this or an earlier block.
  [[nodiscard]] bool submit(BlockPlan plan);
  /// Emits every block in flight. Call before the caller appends anything to the sink.
  [[nodiscard]] bool drain();

  /// The blocks in the sink, in order.
  [[nodiscard]] std::vector<BlockRecord>& emitted() { return emitted_; }
  /// Which entries were left out because their source failed.
  [[nodiscard]] const std::vector<bool>& dropped() const { return dropped_; }

 private:
  struct Job;

  void pack(Job& job);
  void packRcmBlock(Job& job, BlockReader& reader);
  /// Hands packed bytes on to the calling thread, waiting while more than the bound of
  /// them are pending (straight to the sink for a block packed on the calling thread).
  /// `anyOutput`: the block has input bytes, so its stream belongs to the archive.
  void put(Job& job, const uint8_t* data, size_t size, bool anyOutput);
  bool flushLocked(Job& job);
  /// On the calling thread: writes the oldest job's stream to the sink as it comes.
  void writeStream(Job& job);
  bool emitOldest();
  void report();
  /// On a packing thread: waits until block `index` is the next to start and fewer than
  /// `threads` blocks are being packed; false when the pipeline is being destroyed.
  bool waitForTurn(uint64_t index);
  void finishTurn();

  // Lends the threads that no block is packing on to the segments of those being packed.
  class IdleThreads final : public RcmThreadBudget {
   public:
    explicit IdleThreads(BlockPipeline& pipeline) : pipeline_(pipeline) {}
    bool tryAcquire() override;
    void release() override { pipeline_.finishTurn(); }

   private:
    BlockPipeline& pipeline_;
  };

  const std::vector<WriterEntry>& entries_;
  const TestWriterOptions& options_;
  IdleThreads idleThreads_{*this};
  uint64_t total_;
  ArchiveSink& sink_;
  size_t pendingBound_;
  uint64_t finished_ = 0;  // input bytes of the blocks already emitted
  std::vector<BlockRecord> emitted_;
  std::vector<bool> dropped_;
  uint64_t submitted_ = 0;  // blocks handed to packing threads so far
  // The start gate of the packing threads, declared before inFlight_ so that it outlives
  // the threads that the jobs' futures wait for.
  std::mutex gateMutex_;
  std::condition_variable gate_;
  uint64_t nextToStart_ = 0;
  uint32_t packing_ = 0;
  bool cancelled_ = false;
  std::deque<std::unique_ptr<Job>> inFlight_;
};

}  // namespace ykdec::tools
