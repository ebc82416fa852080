// block_pipeline.cpp: blocks packed on worker threads as their members are read, emitted in
// block order.
#include "writer/block_pipeline.h"

#include <algorithm>
#include <chrono>

#include "writer/block_packer.h"

namespace ykdec::tools {

namespace {

// How often the calling thread reports progress while it waits for a packing thread.
constexpr auto REPORT_EVERY = std::chrono::milliseconds(100);
// Pieces in which a Copy block is read and written.
constexpr size_t COPY_PIECE = size_t{1} << 20;
constexpr uint64_t MIN_PENDING = uint64_t{1} << 20;
constexpr uint64_t MAX_PENDING = uint64_t{64} << 20;

}  // namespace

struct BlockPipeline::Job {
  BlockPlan plan;
  bool onCaller = false;  // packed on the calling thread, which writes its stream itself
  // Filled by the packing thread, read by the calling thread once it is done.
  BlockRecord record;
  bool kept = true;   // false: every member was dropped, the block is left out
  bool lost = false;  // a source or the encoder failed in the middle of the block
  std::vector<SourceFailure> failures;
  uint64_t packedSize = 0;
  uint32_t packedCrc = 0;
  std::atomic<bool> stop{false};    // ends the block's reading early
  std::atomic<uint64_t> parsed{0};  // input bytes packed so far
  // Guarded by `mutex`: the packed bytes on their way from the packing thread to the
  // calling thread, which alone writes to the sink.
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<uint8_t> pending;
  bool anyOutput = false;  // the reader handed on bytes: the stream belongs to the archive
  bool finished = false;   // the packing thread is done with the job
  bool cancelled = false;
  bool sinkFailed = false;
  std::future<void> done;  // last, so that it waits for the thread first
};

BlockPipeline::BlockPipeline(const std::vector<WriterEntry>& entries,
                             const TestWriterOptions& options, uint64_t totalInput,
                             ArchiveSink& sink)
    : entries_(entries), options_(options), total_(totalInput), sink_(sink),
      pendingBound_(static_cast<size_t>(std::clamp(
          options.blockSizeCap != 0 ? options.blockSizeCap : blockCapForInput(totalInput),
          MIN_PENDING, MAX_PENDING))),
      dropped_(entries.size(), false) {}

BlockPipeline::~BlockPipeline() {
  // Blocks not yet started are dropped unpacked; the ones being packed stop reading, and
  // the futures in inFlight_ then wait for them to end.
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    cancelled_ = true;
  }
  gate_.notify_all();
  for (const auto& job : inFlight_) {
    job->stop = true;
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      job->cancelled = true;
    }
    job->wake.notify_all();
  }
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
  options_.progress(std::min(done, total_), total_);
}

bool BlockPipeline::flushLocked(Job& job) {
  if (job.pending.empty() || job.sinkFailed) return !job.sinkFailed;
  if (!sink_.append(job.pending.data(), job.pending.size())) {
    job.sinkFailed = true;
    job.stop = true;
  }
  std::vector<uint8_t>().swap(job.pending);
  return !job.sinkFailed;
}

void BlockPipeline::put(Job& job, const uint8_t* data, size_t size, bool anyOutput) {
  if (size == 0) return;
  job.packedSize += size;
  if (options_.packedCrcs) job.packedCrc = writerCrcContinue(job.packedCrc, data, size);
  std::unique_lock<std::mutex> lock(job.mutex);
  if (job.cancelled || job.sinkFailed) return;
  job.anyOutput = job.anyOutput || anyOutput;
  if (job.onCaller && job.anyOutput) {
    if (flushLocked(job) && !sink_.append(data, size)) {
      job.sinkFailed = true;
      job.stop = true;
    }
    return;
  }
  job.pending.insert(job.pending.end(), data, data + size);
  if (job.onCaller) return;  // its few bytes before any input leave at the end
  job.wake.notify_all();
  // The calling thread takes the bytes once the block is first in line; until then, and
  // while it writes, the bytes wait here up to the bound.
  job.wake.wait(lock, [&] {
    return job.pending.size() < pendingBound_ || job.cancelled || job.sinkFailed;
  });
}

void BlockPipeline::packRcmBlock(Job& job, BlockReader& reader) {
  const auto progress = [this, &job](uint64_t parsed) {
    job.parsed.store(parsed, std::memory_order_relaxed);
    if (job.onCaller) report();
  };
  const auto toSink = [this, &job, &reader](const uint8_t* data, size_t size) {
    put(job, data, size, reader.delivered() != 0);
  };
  // The first MiB, or all of a block planned no larger or held whole for packing anyway,
  // read in whole pages.
  const bool heldWhole = rcmHoldsWhole(job.plan.size, options_);
  std::vector<uint8_t> probe(static_cast<size_t>(
      heldWhole ? job.plan.size : std::min<uint64_t>(job.plan.size, INCOMPRESSIBLE_PROBE_BYTES)));
  size_t probed = 0;
  while (probed < probe.size()) {
    const size_t got = reader.read(probe.data() + probed, probe.size() - probed);
    if (got == 0) break;
    probed += got;
  }
  // A block ends within the probe when it was planned so, or when it came short (its
  // members' bytes never exceed what they state).
  const bool whole = job.plan.size <= probe.size() || probed < probe.size();
  probe.resize(probed);
  if (whole) {
    // Members of size 0 after the last byte still need their turn.
    uint8_t none = 0;
    (void)reader.read(&none, 1);
    // The held block as it is, in pieces, so that what waits for the sink stays bounded
    // however large the block.
    const auto storeAsIs = [&] {
      job.record.method = WriterMethod::copy;
      job.record.props.clear();
      job.record.maxDistance = 0;
      for (size_t at = 0; at < probe.size(); at += COPY_PIECE) {
        toSink(probe.data() + at, std::min(COPY_PIECE, probe.size() - at));
      }
    };
    // A large block is judged by pieces spread over all of it, and stored as it is
    // without being packed when they do not shrink.
    if (options_.storeIncompressible && probe.size() > INCOMPRESSIBLE_PROBE_BYTES &&
        looksIncompressible(probe.data(), probe.size(), options_)) {
      storeAsIs();
      progress(probe.size());
      return;
    }
    // Otherwise pack it and keep the smaller form.
    std::vector<uint8_t> packed;
    packRcm(probe.data(), probe.size(), options_, packed, job.record.props,
            job.record.maxDistance, progress, &idleThreads_);
    if (options_.storeIncompressible && packed.size() >= probe.size()) {
      storeAsIs();
    } else {
      std::vector<uint8_t>().swap(probe);  // not needed while the packed stream waits
      toSink(packed.data(), packed.size());
    }
    return;
  }
  if (options_.storeIncompressible &&
      looksIncompressible(probe.data(), INCOMPRESSIBLE_PROBE_BYTES, options_)) {
    job.record.method = WriterMethod::copy;
    toSink(probe.data(), probe.size());
    uint64_t copied = probe.size();
    std::vector<uint8_t> piece(COPY_PIECE);
    while (const size_t got = reader.read(piece.data(), piece.size())) {
      toSink(piece.data(), got);
      copied += got;
      progress(copied);
    }
    return;
  }
  size_t served = 0;
  const auto source = [&](uint8_t* buffer, size_t capacity) -> size_t {
    if (served < probe.size()) {
      const size_t n = std::min(capacity, probe.size() - served);
      std::copy_n(probe.data() + served, n, buffer);
      served += n;
      if (served == probe.size()) std::vector<uint8_t>().swap(probe);
      return n;
    }
    return reader.read(buffer, capacity);
  };
  packRcmStream(source, toSink, job.plan.size, options_, job.record.maxDistance, progress,
                &idleThreads_);
  job.record.props = rcmProps(options_, reader.delivered());
}

void BlockPipeline::pack(Job& job) {
  BlockReader reader(entries_, job.plan.members, options_, job.stop);
  job.record.method = job.plan.method;
  if (job.plan.method == WriterMethod::copy) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(COPY_PIECE, std::max<uint64_t>(job.plan.size, 1))));
    uint64_t copied = 0;
    while (const size_t got = reader.read(piece.data(), piece.size())) {
      put(job, piece.data(), got, true);
      copied += got;
      job.parsed.store(copied, std::memory_order_relaxed);
      if (job.onCaller) report();
    }
  } else {
    packRcmBlock(job, reader);
  }
  job.kept = reader.finish(job.record);
  job.lost = job.lost || reader.lost();
  job.failures = std::move(reader.failures());
  std::lock_guard<std::mutex> lock(job.mutex);
  // An empty block's stream still belongs to the archive; one whose members were all
  // dropped does not.
  if (!job.kept) job.pending.clear();
  job.anyOutput = job.kept;
  if (job.onCaller && job.kept && !job.cancelled) flushLocked(job);
}

bool BlockPipeline::submit(BlockPlan plan) {
  auto job = std::make_unique<Job>();
  job->plan = std::move(plan);
  Job* const raw = job.get();
  if (options_.threads == 0) {
    raw->onCaller = true;
    inFlight_.push_back(std::move(job));
    pack(*raw);
    return emitOldest();
  }
  while (inFlight_.size() >= 2 * static_cast<size_t>(options_.threads)) {
    if (!emitOldest()) return false;
  }
  // The thread touches only its own job, the entries and the options, which nobody changes
  // meanwhile; never the sink.
  const uint64_t index = submitted_++;
  raw->done = std::async(std::launch::async, [this, raw, index] {
    // However the thread ends, the calling thread hears of it.
    struct Finished {
      Job& job;
      ~Finished() {
        {
          std::lock_guard<std::mutex> lock(job.mutex);
          job.finished = true;
        }
        job.wake.notify_all();
      }
    } finished{*raw};
    if (!waitForTurn(index)) return;
    // The turn ends however packing ends, a thrown bad_alloc included.
    struct TurnEnd {
      BlockPipeline& pipeline;
      ~TurnEnd() { pipeline.finishTurn(); }
    } turnEnd{*this};
    pack(*raw);
  });
  inFlight_.push_back(std::move(job));
  return true;
}

bool BlockPipeline::drain() {
  while (!inFlight_.empty()) {
    if (!emitOldest()) return false;
  }
  return true;
}

void BlockPipeline::writeStream(Job& job) {
  std::vector<uint8_t> batch;
  auto lastReport = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(job.mutex);
  for (;;) {
    const bool ready = job.wake.wait_for(lock, REPORT_EVERY, [&] {
      return job.finished || (job.anyOutput && !job.pending.empty());
    });
    // Progress goes on being reported whether batches come often or not at all.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport >= REPORT_EVERY) {
      lastReport = now;
      lock.unlock();
      report();
      lock.lock();
    }
    if (!ready) continue;
    if (job.anyOutput && !job.pending.empty()) {
      // The packing thread goes on filling `pending` while this batch is written.
      batch.clear();
      batch.swap(job.pending);
      job.wake.notify_all();
      const bool skip = job.sinkFailed;
      lock.unlock();
      const bool written = skip || sink_.append(batch.data(), batch.size());
      lock.lock();
      if (!written) {
        job.sinkFailed = true;
        job.stop = true;
        job.wake.notify_all();
      }
      continue;
    }
    if (job.finished) return;
  }
}

bool BlockPipeline::emitOldest() {
  Job& job = *inFlight_.front();
  if (job.done.valid()) {
    writeStream(job);
    job.done.get();  // passes on what the packing thread threw
  }
  for (const SourceFailure& failure : job.failures) {
    if (failure.warning) {
      if (options_.sourceWarning) options_.sourceWarning(entries_[failure.entry], failure.reason);
      continue;
    }
    if (failure.dropped) dropped_[failure.entry] = true;
    if (options_.sourceFailed) {
      options_.sourceFailed(entries_[failure.entry], failure.reason, failure.dropped);
    }
  }
  const bool ok = !job.lost && !job.sinkFailed;
  if (ok && job.kept) {
    BlockRecord& record = job.record;
    record.packedSize = job.packedSize;
    record.packedCrc = record.method == WriterMethod::copy ? record.crc : job.packedCrc;
    emitted_.push_back(std::move(record));
  }
  finished_ += job.plan.size;
  const std::unique_ptr<Job> gone = std::move(inFlight_.front());
  inFlight_.pop_front();
  report();
  return ok;
}

}  // namespace ykdec::tools
