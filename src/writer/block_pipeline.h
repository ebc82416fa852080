// block_pipeline.h: packs a run's RCM blocks, up to WriterOptions::threads at a time on
// threads of their own, and hands their packed streams to the sink strictly in block order.
//
// The bytes of a block depend only on its input and the options, and blocks reach the
// sink in the order they were submitted, so the archive is the same for every thread count.
// At most `threads` blocks are packed at once, started in block order, and up to twice as
// many are in flight: a thread that finishes its block while an older one is still being
// packed starts on the next block instead of idling until the older one is emitted.
// Submitting one more block than that first waits for the oldest and emits it, which bounds
// memory to about threads x (2 block inputs + packed stream + encoder state). The pipeline
// also keeps the run's progress figure and calls the progress callback from the calling
// thread only.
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
#include "writer/test_writer_options.h"
#include "writer/header_encoding.h"

namespace ykdec::tools {

class BlockPipeline {
 public:
  BlockPipeline(const TestWriterOptions& options, uint64_t totalInput, ArchiveSink& sink);
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;
  /// Waits for packing threads still running; their blocks are dropped.
  ~BlockPipeline();

  /// Waits, emitting the oldest blocks, until one more block may be gathered, so that no
  /// more than 2 x `threads` block inputs are held at once. False when the sink failed.
  [[nodiscard]] bool makeRoom();
  /// Packs `output` with RCM as the next block. `record` comes with its members, output
  /// size and CRCs filled in. False when the sink failed on this or an earlier block.
  [[nodiscard]] bool submitRcm(BlockRecord record, std::vector<uint8_t> output);
  /// Emits every block in flight. Call before the caller appends anything to the sink.
  [[nodiscard]] bool drain();
  /// Takes a block the caller appended to the sink itself (after drain()).
  void addEmitted(BlockRecord record) { emitted_.push_back(std::move(record)); }
  /// Counts `bytes` of input as done (the caller's own blocks).
  void advance(uint64_t bytes);

  /// The blocks in the sink, in order.
  [[nodiscard]] std::vector<BlockRecord>& emitted() { return emitted_; }

 private:
  struct Job {
    BlockRecord record;
    std::vector<uint8_t> output;
    std::vector<uint8_t> packed;
    std::atomic<uint64_t> parsed{0};  // input bytes the encoder has parsed so far
    std::future<void> done;           // last, so that it waits for the thread first
  };

  bool emitOldest();
  bool emit(Job& job);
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

  const TestWriterOptions& options_;
  IdleThreads idleThreads_{*this};
  uint64_t total_;
  ArchiveSink& sink_;
  uint64_t finished_ = 0;  // input bytes of the blocks already emitted
  std::vector<BlockRecord> emitted_;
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
