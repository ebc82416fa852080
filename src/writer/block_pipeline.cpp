// block_pipeline.cpp: RCM blocks packed on worker threads, emitted in block order.
#include "writer/block_pipeline.h"

#include <chrono>

#include "writer/block_packer.h"

namespace ykdec::tools {
namespace {

// How often the calling thread reports progress while it waits for a packing thread.
constexpr auto REPORT_EVERY = std::chrono::milliseconds(100);

}  // namespace

BlockPipeline::BlockPipeline(const TestWriterOptions& options, uint64_t totalInput,
                             ArchiveSink& sink)
    : options_(options), total_(totalInput), sink_(sink) {}

BlockPipeline::~BlockPipeline() {
  // Blocks not yet started are dropped unpacked; the futures in inFlight_ then wait only
  // for the blocks being packed.
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    cancelled_ = true;
  }
  gate_.notify_all();
}

bool BlockPipeline::waitForTurn(uint64_t index) {
  std::unique_lock<std::mutex> lock(gateMutex_);
  gate_.wait(lock, [&] {
    return cancelled_ || (index == nextToStart_ && packing_ < options_.threads);
  });
  if (cancelled_) return false;
  ++nextToStart_;
  ++packing_;
  lock.unlock();
  gate_.notify_all();  // the next block may start too if a thread is free
  return true;
}

bool BlockPipeline::IdleThreads::tryAcquire() {
  std::lock_guard<std::mutex> lock(pipeline_.gateMutex_);
  if (pipeline_.cancelled_ || pipeline_.packing_ >= pipeline_.options_.threads) return false;
  ++pipeline_.packing_;
  return true;
}

void BlockPipeline::finishTurn() {
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    --packing_;
  }
  gate_.notify_all();
}

void BlockPipeline::report() {
  if (!options_.progress) return;
  uint64_t done = finished_;
  for (const auto& job : inFlight_) done += job->parsed.load(std::memory_order_relaxed);
  options_.progress(done, total_);
}

void BlockPipeline::advance(uint64_t bytes) {
  finished_ += bytes;
  report();
}

bool BlockPipeline::submitRcm(BlockRecord record, std::vector<uint8_t> output) {
  auto job = std::make_unique<Job>();
  job->record = std::move(record);
  job->output = std::move(output);
  Job* const raw = job.get();
  if (options_.threads == 0) {
    packRcm(raw->output.data(), raw->output.size(), options_, raw->packed, raw->record.props,
            [this, raw](uint64_t parsed) {
              raw->parsed.store(parsed, std::memory_order_relaxed);
              report();
            });
    inFlight_.push_back(std::move(job));
    return emitOldest();
  }
  if (!makeRoom()) return false;
  // The thread touches only its own job and the options, which nobody changes meanwhile.
  const uint64_t index = submitted_++;
  raw->done = std::async(std::launch::async, [this, raw, index] {
    if (!waitForTurn(index)) return;
    // The turn ends however packing ends, a thrown bad_alloc included.
    struct TurnEnd {
      BlockPipeline& pipeline;
      ~TurnEnd() { pipeline.finishTurn(); }
    } turnEnd{*this};
    packRcm(raw->output.data(), raw->output.size(), options_, raw->packed, raw->record.props,
            [raw](uint64_t parsed) { raw->parsed.store(parsed, std::memory_order_relaxed); },
            &idleThreads_);
    std::vector<uint8_t>().swap(raw->output);  // the input is no longer needed
  });
  inFlight_.push_back(std::move(job));
  return true;
}

bool BlockPipeline::makeRoom() {
  while (options_.threads != 0 && inFlight_.size() >= 2 * static_cast<size_t>(options_.threads)) {
    if (!emitOldest()) return false;
  }
  return true;
}

bool BlockPipeline::drain() {
  while (!inFlight_.empty()) {
    if (!emitOldest()) return false;
  }
  return true;
}

bool BlockPipeline::emitOldest() {
  std::unique_ptr<Job> job = std::move(inFlight_.front());
  inFlight_.pop_front();
  if (job->done.valid()) {
    while (job->done.wait_for(REPORT_EVERY) != std::future_status::ready) report();
    job->done.get();  // passes on what the packing thread threw
  }
  std::vector<uint8_t>().swap(job->output);
  return emit(*job);
}

bool BlockPipeline::emit(Job& job) {
  BlockRecord& record = job.record;
  record.method = WriterMethod::rcm;
  record.packedSize = job.packed.size();
  if (options_.packedCrcs) record.packedCrc = writerCrc(job.packed);
  if (!sink_.append(job.packed.data(), job.packed.size())) return false;
  std::vector<uint8_t>().swap(job.packed);
  finished_ += record.outputSize;
  emitted_.push_back(std::move(record));
  report();
  return true;
}

}  // namespace ykdec::tools
