// segmented_encoder.cpp: parses segments on helper threads, codes their symbols in order.
#include "encoder/segmented_encoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace ykdec::tools {

namespace {

struct Segment {
  // Position `base` is bytes[0]; the parse learns learnFrom..start and codes start..end.
  const uint8_t* bytes = nullptr;
  uint64_t offset = 0;  // the input offset of position 0
  uint32_t base = 0;
  uint32_t learnFrom = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  std::vector<uint8_t> owned;  // the bytes, when read from a source
  std::vector<RcmLoggedSymbol> log;
  bool claimed = false;
  bool done = false;
  std::exception_ptr failure;  // what a helper's parse threw, passed on by the coding thread
};

// Hands out the next segment (null at the end of the input). Called on the coding thread only.
using NextSegment = std::function<std::unique_ptr<Segment>()>;

// What a parsing thread keeps between its segments.
struct ThreadParse {
  std::unique_ptr<RcmParseCarry> carry;
  uint64_t end = UINT64_MAX;  // input offset where its last parse ended
};

class SegmentRun {
 public:
  /// `sharedBuffer`: every segment is a window over the same bytes and positions, so a
  /// thread may carry its parse over from one segment into the next.
  SegmentRun(RcmSymbolCoder& coder, const RcmSegmentPlan& plan, const RcmSegmentParse& parse,
             NextSegment next, bool sharedBuffer)
      : coder_(coder), plan_(plan), parse_(parse), next_(std::move(next)),
        sharedBuffer_(sharedBuffer) {}

  ~SegmentRun() {
    // Helpers still waiting for segments (the run ended early by an exception) stop.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inputDone_ = true;
      cancelled_ = true;
    }
    work_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }

  /// Codes every segment; returns the position after the last. `afterSegment` runs after
  /// each one is coded.
  uint64_t run(const std::function<void()>& afterSegment) {
    uint64_t end = 0;
    ThreadParse mine;
    for (;;) {
      fill();
      std::unique_lock<std::mutex> lock(mutex_);
      if (queue_.empty()) break;
      Segment& segment = *queue_.front();
      if (!segment.claimed) {
        segment.claimed = true;
        lock.unlock();
        parseSegment(segment, mine);
        lock.lock();
      }
      // While a helper parses the front segment, this thread parses one after it
      // instead of waiting: waiting here held the block's thread idle for a tenth of a
      // tree's packing time.
      while (!segment.done) {
        Segment* const later = nextToParse(mine.end);
        if (later == nullptr) {
          ready_.wait(lock, [&] { return segment.done; });
          break;
        }
        later->claimed = true;
        lock.unlock();
        parseSegment(*later, mine);
        lock.lock();
      }
      std::unique_ptr<Segment> taken = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (taken->failure) std::rethrow_exception(taken->failure);
      codeSegment(*taken);
      end = taken->offset + taken->end;
      if (afterSegment) afterSegment();
      if (plan_.progress != nullptr && *plan_.progress) (*plan_.progress)(end);
    }
    return end;
  }

 private:
  // Segments read ahead of the one being coded: two per parsing thread, so that a helper
  // that finishes finds the next one waiting while this thread codes. Segments over one
  // buffer cost nothing until parsed, and twice as many give the threads longer runs of
  // neighbours to go on with (see nextToParse). Helpers wait for more until the input
  // ends.
  void fill() {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t perThread = sharedBuffer_ ? 4 : 2;
    for (;;) {
      // The front segment is the coding thread's own.
      const size_t unclaimed = unclaimedBeyondFront();
      const bool wantMore = !inputDone_ && queue_.size() < perThread * (running_ + 1);
      if (wantMore) {
        lock.unlock();
        std::unique_ptr<Segment> segment = next_();
        lock.lock();
        if (!segment) {
          inputDone_ = true;
        } else {
          queue_.push_back(std::move(segment));
        }
        work_.notify_all();
        continue;
      }
      // A helper for each unclaimed segment beyond the front one, while threads are free.
      if (unclaimed > idle_ && plan_.helpers != nullptr) {
        if (plan_.helpers->tryAcquire()) {
          ++running_;
          ++idle_;
          helpers_.emplace_back([this] { help(); });
          continue;
        }
        // None is free now: one thread waits for one to be (another block may end while
        // this thread parses), so that segments do not wait for this thread's next turn.
        if (!standby_) {
          standby_ = true;
          helpers_.emplace_back([this] { standBy(); });
        }
      }
      return;
    }
  }

  // Holds no thread of the budget until one is free; then helps as any helper does. Ends
  // when no segment waits for a helper any more and the input has ended.
  void standBy() {
    constexpr auto POLL = std::chrono::milliseconds(2);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (cancelled_) break;
      if (firstUnclaimedBeyondFront() == nullptr) {
        if (inputDone_) break;
        work_.wait_for(lock, POLL);
        continue;
      }
      lock.unlock();
      const bool acquired = plan_.helpers->tryAcquire();
      lock.lock();
      if (acquired) {
        standby_ = false;
        ++running_;
        ++idle_;
        lock.unlock();
        help();
        return;
      }
      work_.wait_for(lock, POLL);
    }
    standby_ = false;
  }

  Segment* firstUnclaimedBeyondFront() const {
    for (size_t i = 1; i < queue_.size(); ++i) {
      if (!queue_[i]->claimed) return queue_[i].get();
    }
    return nullptr;
  }

  // The segment for a thread whose last parse ended at input offset `after` to parse
  // next: the one starting there if it waits (the thread's finder can go on into it),
  // else the middle one of the longest run of waiting segments, so that the thread and
  // whoever parses the segments before it each go on through a run of neighbours.
  // Taking the first waiting one instead put every thread but one behind another, each
  // segment's parse learning its history afresh.
  Segment* nextToParse(uint64_t after) const {
    for (size_t i = 1; i < queue_.size(); ++i) {
      const Segment& segment = *queue_[i];
      if (!segment.claimed && segment.offset + segment.start == after) return queue_[i].get();
    }
    size_t runStart = 0;
    size_t runLength = 0;
    for (size_t i = 1; i < queue_.size();) {
      if (queue_[i]->claimed) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < queue_.size() && !queue_[end]->claimed) ++end;
      if (end - i > runLength) {
        runStart = i;
        runLength = end - i;
      }
      i = end;
    }
    return runLength == 0 ? nullptr : queue_[runStart + runLength / 2].get();
  }

  size_t unclaimedBeyondFront() const {
    size_t unclaimed = 0;
    for (size_t i = 1; i < queue_.size(); ++i) unclaimed += queue_[i]->claimed ? 0 : 1;
    return unclaimed;
  }

  void help() {
    ThreadParse mine;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (cancelled_) break;
      // The front segment is left to the coding thread, which would otherwise wait for it.
      Segment* const found = nextToParse(mine.end);
      if (found == nullptr) {
        // Until the input ends, more segments come as this thread codes the ones before.
        if (inputDone_) break;
        work_.wait(lock);
        continue;
      }
      found->claimed = true;
      --idle_;
      lock.unlock();
      try {
        parseSegment(*found, mine);
      } catch (...) {
        // bad_alloc, typically: the coding thread throws it in its place.
        std::lock_guard<std::mutex> failed(mutex_);
        found->failure = std::current_exception();
        found->done = true;
        ready_.notify_all();
      }
      lock.lock();
      ++idle_;
    }
    --running_;
    --idle_;
    lock.unlock();
    plan_.helpers->release();
  }

  void parseSegment(Segment& segment, ThreadParse& mine) {
    RcmSymbolCoder coder(plan_.propByte);
    coder.setLog(&segment.log);
    InputWindow window(segment.bytes, segment.base, segment.learnFrom, segment.start, segment.end);
    mine.end = UINT64_MAX;  // a parse that throws leaves nothing to go on with
    parse_(coder, window, sharedBuffer_ ? &mine.carry : nullptr);
    mine.end = segment.offset + segment.end;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      segment.done = true;
    }
    ready_.notify_all();
  }

  // Restates the segment's symbols against the stream coder's recent distances.
  void codeSegment(const Segment& segment) {
    const uint8_t* bytes = segment.bytes - segment.base;  // indexed by position
    uint32_t pos = segment.start;
    const auto literal = [&] {
      const uint32_t back = coder_.recent()[0];
      coder_.literal(pos, pos == 0 ? 0 : bytes[pos - 1], back <= pos ? bytes[pos - back] : 0,
                     bytes[pos]);
      ++pos;
    };
    // Where the coder's recent distances are the parser's (from the segment's first new
    // distances on, typically), each symbol is coded as the parser coded it, so that they
    // stay the same; before that, a repeat takes the index its distance has here.
    for (const RcmLoggedSymbol& symbol : segment.log) {
      if (symbol.backDistance == 0) {
        for (uint32_t i = 0; i < symbol.length; ++i) literal();
        continue;
      }
      const std::array<uint32_t, 4>& recent = coder_.recent();
      const uint32_t length = symbol.copyLength();
      if (length == 1) {
        if (recent[0] == symbol.backDistance) {
          coder_.shortRepeat(pos++);
        } else {
          literal();
        }
        continue;
      }
      uint32_t index = 4;  // a new-distance match
      if (symbol.isRepeat()) {
        index = recent[symbol.repeatIndex()] == symbol.backDistance
                    ? symbol.repeatIndex()
                    : static_cast<uint32_t>(
                          std::find(recent.begin(), recent.end(), symbol.backDistance) -
                          recent.begin());
      }
      if (index < 4) {
        coder_.repeat(pos, index, length);
      } else {
        coder_.match(pos, symbol.backDistance, length);
      }
      pos += length;
    }
  }

  RcmSymbolCoder& coder_;
  const RcmSegmentPlan& plan_;
  const RcmSegmentParse& parse_;
  NextSegment next_;
  bool sharedBuffer_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a segment was parsed
  std::condition_variable work_;   // a segment came, or the input ended
  std::deque<std::unique_ptr<Segment>> queue_;
  bool inputDone_ = false;
  bool cancelled_ = false;  // the run is being destroyed: no more segments are parsed
  bool standby_ = false;    // a thread waits for the budget to free one (standBy)
  size_t running_ = 0;  // helper threads started and not yet finished
  size_t idle_ = 0;     // of those, the ones looking for a segment
  std::vector<std::thread> helpers_;
};

}  // namespace

uint32_t rcmCodeSegments(RcmSymbolCoder& coder, const uint8_t* data, uint32_t size,
                         const RcmSegmentPlan& plan, const RcmSegmentParse& parse) {
  uint32_t nextStart = 0;
  SegmentRun run(coder, plan, parse, [&]() -> std::unique_ptr<Segment> {
    if (nextStart >= size) return nullptr;
    auto segment = std::make_unique<Segment>();
    segment->start = nextStart;
    segment->end = nextStart + std::min(plan.segmentSize, size - nextStart);
    // The whole input stays readable: long-range matches reach before the history.
    segment->learnFrom = nextStart - std::min(plan.history, nextStart);
    segment->bytes = data;
    nextStart = segment->end;
    return segment;
  }, true);
  return static_cast<uint32_t>(run.run({}));
}

uint64_t rcmCodeSegmentStream(RcmSymbolCoder& coder, std::vector<uint8_t> first,
                              const RcmSegmentSource& source, const RcmSegmentPlan& plan,
                              const RcmSegmentParse& parse, const std::function<void()>& drain) {
  // `pending` holds the bytes read but not yet given to a segment, `tail` the last
  // `history` bytes given out, which the next segment keeps before its own.
  std::vector<uint8_t> pending = std::move(first);
  std::vector<uint8_t> tail;
  uint64_t nextStart = 0;
  bool sourceDone = false;
  SegmentRun run(coder, plan, parse, [&]() -> std::unique_ptr<Segment> {
    size_t filled = pending.size();
    if (filled < plan.segmentSize && !sourceDone) pending.resize(plan.segmentSize);
    while (!sourceDone && filled < plan.segmentSize) {
      const size_t got = source(pending.data() + filled, plan.segmentSize - filled);
      filled += got;
      sourceDone = got == 0;
    }
    pending.resize(filled);
    if (pending.empty()) return nullptr;
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(pending.size(), plan.segmentSize));
    auto segment = std::make_unique<Segment>();
    const uint64_t base = nextStart - tail.size();
    segment->offset = base & ~uint64_t{15};
    segment->base = static_cast<uint32_t>(base - segment->offset);
    segment->learnFrom = segment->base;
    segment->start = segment->base + static_cast<uint32_t>(tail.size());
    segment->end = segment->start + length;
    segment->owned.reserve(tail.size() + length);
    segment->owned.assign(tail.begin(), tail.end());
    segment->owned.insert(segment->owned.end(), pending.begin(), pending.begin() + length);
    pending.erase(pending.begin(), pending.begin() + length);
    segment->bytes = segment->owned.data();
    const size_t keep = std::min<size_t>(plan.history, segment->owned.size());
    tail.assign(segment->owned.end() - static_cast<ptrdiff_t>(keep), segment->owned.end());
    nextStart += length;
    return segment;
  }, false);
  return run.run(drain);
}

}  // namespace ykdec::tools
