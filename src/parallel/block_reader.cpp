// block_reader.cpp: the workers, the in-order hand-over and the budget.
#include "parallel/block_reader.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "archive/full_sizes.h"
#include "codec/block_decoder.h"
#include "crc/crc32.h"
#include "extract/extract_file.h"
#include "extract/stored_member.h"

namespace ykdec {
namespace {

// Serialises the calls into an allocator that need not be thread-safe.
class LockedAllocator final : public Allocator {
 public:
  explicit LockedAllocator(Allocator& inner) : inner_(inner) {}
  void* alloc(uint32_t size) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return inner_.alloc(size);
  }
  void free(void* block) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    inner_.free(block);
  }

 private:
  Allocator& inner_;
  std::mutex mutex_;
};

enum BlockState : uint8_t { WAITING, RUNNING, DONE, DELIVERED };

}  // namespace

struct ParallelBlockReader::Shared {
  Shared(const ArchiveIndex& archive, StreamSource& source, Allocator& allocator)
      : archive(archive), source(source), alloc(allocator) {}

  const ArchiveIndex& archive;
  StreamSource& source;
  LockedAllocator alloc;  // everything but Shared itself

  std::mutex mutex;
  std::condition_variable changed;
  uint32_t count = 0;              // wanted blocks
  uint32_t* order = nullptr;       // their indices, ascending
  BlockResult* results = nullptr;  // by position in `order`
  uint8_t* state = nullptr;        // BlockState by position
  uint32_t nextStart = 0;
  uint32_t nextDeliver = 0;
  uint64_t held = 0;
  uint64_t peak = 0;
  uint64_t budget = 0;
  const uint64_t* maxDistances = nullptr;
  const char* tempDir = nullptr;
  StreamedBlock* live = nullptr;  // streamed blocks delivered and not yet released
  uint32_t outstanding = 0;       // started and not yet released
  uint32_t aheadLimit = 0;        // most blocks started and not yet released
  bool stopping = false;

  uint32_t streamCount = 0;
  InStream** streams = nullptr;  // one per worker, or the one of the caller
  AllocatorArray<std::thread> workers;

  bool full() const { return archive.view == SizeView::FULL_64; }
  uint64_t outputOf(uint32_t b) const {
    const Block& block = archive.catalogue.blocks[b];
    return full() ? blockOutputSize64(block) : blockOutputSize(block);
  }
  uint64_t distanceOf(uint32_t b) const {
    return maxDistances != nullptr ? maxDistances[b] : UINT64_MAX;  // not recorded
  }
  // A block that cannot be held whole is streamed, unless it is a stored
  // one (read from the archive by the consumer) or its packed stream is
  // beyond what the decoder reads.
  bool streamed(uint32_t b) const {
    if (full() && !blockFitsInMemory(archive, b)) {
      if (isStoredBlock(archive, b)) return false;
      const Block& block = archive.catalogue.blocks[b];
      for (uint32_t k = 0; k < block.packedInputCount; ++k) {
        const uint32_t p = archive.blockFirstPack[b] + k;
        if (p >= archive.catalogue.packedCount || packedSize64(archive.catalogue, p) > UINT32_MAX)
          return false;
      }
      return true;
    }
    return outputOf(b) > budget;
  }
  // A block beyond memory and not streamed is not decoded, so it holds nothing.
  bool decodable(uint32_t b) const { return !full() || blockFitsInMemory(archive, b); }
  uint64_t sizeAt(uint32_t i) const {
    const uint32_t b = order[i];
    if (streamed(b)) return streamedBlockCost(outputOf(b), distanceOf(b), budget);
    return decodable(b) ? outputOf(b) : 0;
  }

  // Takes position nextStart when the budget lets it start. Under the lock.
  bool admits() const {
    if (nextStart >= count || outstanding >= aheadLimit) return false;
    // With a budget of 100, blocks of 60 and 50 are not held together, and one of 300 waits until
    // `held` is 0. Blocks of size 0 add nothing to `held`, so only aheadLimit bounds them.
    return held == 0 || held + sizeAt(nextStart) <= budget;
  }
  // A worker must call this in the same locked stretch as its admits() test, or two workers could
  // act on one admission. The size is charged before the buffer is allocated.
  uint32_t claim() {
    const uint32_t i = nextStart++;
    held += sizeAt(i);
    ++outstanding;
    if (held > peak) peak = held;
    state[i] = RUNNING;
    return i;
  }

  void decode(InStream& stream, uint32_t i);
  void work(InStream& stream);
  void startStream(BlockResult& r);
  void endStream(StreamedBlock* job);
};

namespace {

// Checks every member of the run against its own CRC within the valid
// bytes; returns the block's CRC derived from the members' when they cover
// the whole output, so the output is read once.
bool checkMembers(const ArchiveIndex& archive, BlockResult& r, uint32_t& blockCrc) {
  const FileEntry* files = archive.catalogue.files;
  uint64_t offset = 0;
  uint32_t combined = 0;  // the CRC of no bytes
  bool whole = true;
  for (uint32_t k = 0; k < r.runLength; ++k) {
    const FileEntry& entry = files[r.firstFile + k];
    r.memberOk[k] = 0;
    if (entry.hasData == 0) continue;
    // With 100 valid bytes and members of 60 and 50, the first is checked and the second, ending
    // at 110, keeps its 0 and makes the combined CRC unusable.
    if (offset + entry.size <= r.valid) {
      uint32_t crc = 0;
      crcStart(crc);
      crcAddBytes(crc, r.data + offset, entry.size);
      crc = crcValue(crc);
      r.memberOk[k] = entry.crcDefined == 0 || entry.crc == crc ? 1 : 0;
      combined = crcCombine(combined, crc, entry.size);
    } else {
      whole = false;
    }
    offset += entry.size;
  }
  blockCrc = combined;
  // If the members end before outputSize, the tail belongs to none of them and the combined CRC
  // says nothing about it.
  return whole && offset == r.outputSize;
}

}  // namespace

// Fills results[i]. Touches nothing shared but the allocator.
void ParallelBlockReader::Shared::decode(InStream& stream, uint32_t i) {
  const uint32_t b = order[i];
  const Block& block = archive.catalogue.blocks[b];
  BlockResult& r = results[i];
  const uint32_t first = archive.blockFirstFile[b];
  const uint32_t end = blockFileEnd(archive, b);
  r = BlockResult{b,     RES_OK,      RES_OK,    nullptr, blockOutputSize(block), 0, nullptr,
                  first, end - first, sizeAt(i), nullptr};
  if (streamed(b)) {
    // Decoded when the consumer reaches it (startStream).
    r.outputSize = 0;
    return;
  }
  if (!decodable(b)) {
    // Its output cannot be held whole: delivered as damaged, nothing valid.
    r.code = r.decodeCode = RES_UNSUPPORTED;
    r.outputSize = 0;
    r.runLength = 0;
    return;
  }
  const bool gotOutput =
      r.outputSize == 0 || (r.data = static_cast<uint8_t*>(alloc.alloc(r.outputSize))) != nullptr;
  const bool gotFlags =
      r.runLength == 0 || (r.memberOk = static_cast<uint8_t*>(alloc.alloc(r.runLength))) != nullptr;
  if (!gotOutput || !gotFlags) {
    r.code = r.decodeCode = RES_NO_MEMORY;
    r.runLength = 0;
    return;
  }
  ResultCode rc = seekToBlock(stream, archive, b);
  uint32_t produced = 0;
  uint32_t written = 0;
  if (rc == RES_OK) {
    rc = decodeBlock(archive.catalogue.packedSizes + archive.blockFirstPack[b], block, stream,
                     r.data, r.outputSize, produced, alloc, &written);
  }
  r.decodeCode = rc;
  r.valid = rc == RES_OK ? produced : written;
  uint32_t derivedCrc = 0;
  const bool derived = checkMembers(archive, r, derivedCrc);
  if (rc != RES_OK) {
    r.code = rc;
  } else if (produced != r.outputSize) {
    r.code = RES_FAIL;
  } else if (block.crcDefined != 0) {
    const bool crcOk =
        derived ? derivedCrc == block.crc : crcCheckBuffer(block.crc, r.data, r.outputSize);
    if (!crcOk) r.code = RES_FAIL;
  }
}

void ParallelBlockReader::Shared::work(InStream& stream) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return stopping || admits(); });
    if (stopping) return;
    const uint32_t i = claim();
    // Decoding runs unlocked so that blocks can overlap in time; taking the lock again before DONE
    // is what makes results[i] visible to next().
    lock.unlock();
    decode(stream, i);
    lock.lock();
    state[i] = DONE;
    // The consumer and the workers wait on the same condition variable, so waking just one thread
    // could pick one that cannot go on.
    changed.notify_all();
  }
}

ParallelBlockReader::ParallelBlockReader(const ArchiveIndex& archive, StreamSource& source,
                                         Allocator& allocator) {
  // A refused allocation leaves the box empty; start() reports it as RES_NO_MEMORY.
  static_cast<void>(shared_.make(allocator, archive, source, allocator));
}

ParallelBlockReader::~ParallelBlockReader() { stop(); }

ResultCode ParallelBlockReader::start(const uint8_t* wanted, const BlockReaderSettings& settings) {
  if (!shared_) return RES_NO_MEMORY;
  Shared& s = *shared_;
  stop();
  s.stopping = false;
  s.nextStart = s.nextDeliver = 0;
  s.held = s.peak = 0;
  s.outstanding = 0;
  s.budget = settings.memoryBudget;
  s.maxDistances = settings.maxDistances;
  s.tempDir = settings.tempDir;
  const Catalogue& cat = s.archive.catalogue;
  // A header that ends after its streams info lists blocks but no entries, and builds no
  // maps from blocks to entries and streams: no block holds anything to read.
  const uint32_t blockCount =
      s.archive.blockFirstFile != nullptr && s.archive.blockFirstPack != nullptr ? cat.blockCount
                                                                                 : 0;
  s.count = 0;
  for (uint32_t b = 0; b < blockCount; ++b) s.count += wanted == nullptr || wanted[b] != 0;
  // The results last: stop() frees their buffers, so they are filled in
  // before anything else can fail.
  YK_RETURN_IF_ERROR(allocArrayOf(s.order, s.count, s.alloc));
  YK_RETURN_IF_ERROR(allocArrayOf(s.state, s.count, s.alloc));
  YK_RETURN_IF_ERROR(allocArrayOf(s.results, s.count, s.alloc));
  for (uint32_t b = 0, i = 0; b < blockCount; ++b) {
    if (wanted != nullptr && wanted[b] == 0) continue;
    s.order[i] = b;
    s.state[i] = WAITING;
    s.results[i] = BlockResult{b, RES_OK, RES_OK, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr};
    ++i;
  }
  // No more workers than blocks; one stream in any case.
  const uint32_t threads = settings.threads < 1 ? 1 : settings.threads;
  const uint32_t workers = threads == 1 ? 0 : (threads < s.count ? threads : s.count);
  const uint32_t streams = workers == 0 ? 1 : workers;
  // Two blocks per worker keep every worker busy while the consumer works
  // through one; more would only hold memory.
  s.aheadLimit = workers == 0 ? UINT32_MAX : 2 * workers;
  YK_RETURN_IF_ERROR(allocArrayOf(s.streams, streams, s.alloc));
  for (uint32_t k = 0; k < streams; ++k) {
    s.streams[k] = s.source.openStream();
    if (s.streams[k] == nullptr) return RES_FAIL;
    s.streamCount = k + 1;
  }
  if (workers == 0) return RES_OK;
  YK_RETURN_IF_ERROR(s.workers.reserve(workers, s.alloc));
  for (uint32_t k = 0; k < workers; ++k) {
    // The one place the standard library may throw: a thread the system
    // refuses. The workers already started are joined by stop().
    try {
      s.workers.emplace([&s, k] { s.work(*s.streams[k]); });
    } catch (...) {
      return RES_NO_MEMORY;
    }
  }
  return RES_OK;
}

bool ParallelBlockReader::next(BlockResult& result) {
  if (!shared_ || shared_->order == nullptr) return false;
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.nextDeliver >= s.count) return false;
  const uint32_t i = s.nextDeliver;
  if (s.workers.size() == 0) {
    s.claim();
    lock.unlock();
    s.decode(*s.streams[0], i);
    lock.lock();
  } else {
    s.changed.wait(lock, [&s, i] { return s.state[i] == DONE; });
  }
  result = s.results[i];
  s.results[i].data = nullptr;  // the caller's now
  s.results[i].memberOk = nullptr;
  s.state[i] = DELIVERED;
  ++s.nextDeliver;
  lock.unlock();
  if (s.streamed(result.block)) s.startStream(result);
  return true;
}

// On the consumer's thread: opens a stream for a streamed block and starts
// its decoding thread; a failure is delivered as the block's code.
void ParallelBlockReader::Shared::startStream(BlockResult& r) {
  InStream* stream = source.openStream();
  void* place = stream != nullptr ? alloc.alloc(sizeof(StreamedBlock)) : nullptr;
  if (place == nullptr) {
    if (stream != nullptr) source.closeStream(stream);
    r.code = r.decodeCode = stream == nullptr ? RES_FAIL : RES_NO_MEMORY;
    return;
  }
  auto* job = new (place)
      StreamedBlock(archive, r.block, *stream, distanceOf(r.block), budget, tempDir, alloc);
  const ResultCode rc = job->start();
  if (rc != RES_OK) {
    job->~StreamedBlock();
    alloc.free(place);
    source.closeStream(stream);
    r.code = r.decodeCode = rc;
    return;
  }
  job->nextLive = live;
  live = job;
  r.stream = job;
}

void ParallelBlockReader::Shared::endStream(StreamedBlock* job) {
  for (StreamedBlock** at = &live; *at != nullptr; at = &(*at)->nextLive) {
    if (*at == job) {
      *at = job->nextLive;
      break;
    }
  }
  InStream& stream = job->stream();
  job->~StreamedBlock();
  alloc.free(job);
  source.closeStream(&stream);
}

bool ParallelBlockReader::nextPiece(BlockResult& result, StreamPiece& piece) {
  if (!shared_ || result.stream == nullptr) return false;
  if (!result.stream->next(piece)) return false;
  if (piece.kind == PieceKind::blockEnd) {
    result.code = piece.code;
    result.decodeCode = piece.decodeCode;
    result.valid = static_cast<uint32_t>(piece.produced);
  }
  return true;
}

void ParallelBlockReader::release(BlockResult& result) {
  if (!shared_) return;
  Shared& s = *shared_;
  freeAndNull(result.data, s.alloc);
  freeAndNull(result.memberOk, s.alloc);
  if (result.stream != nullptr) s.endStream(result.stream);
  result.stream = nullptr;
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.held -= result.heldBytes;
  --s.outstanding;
  result.outputSize = 0;
  result.heldBytes = 0;
  s.changed.notify_all();
}

void ParallelBlockReader::stop() {
  if (!shared_) return;
  Shared& s = *shared_;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
    s.changed.notify_all();
  }
  for (std::thread& worker : s.workers) worker.join();
  s.workers.reset();
  while (s.live != nullptr) s.endStream(s.live);
  for (uint32_t k = 0; k < s.streamCount; ++k) s.source.closeStream(s.streams[k]);
  s.streamCount = 0;
  freeAndNull(s.streams, s.alloc);
  for (uint32_t i = 0; i < s.count && s.results != nullptr; ++i) {
    freeAndNull(s.results[i].data, s.alloc);
    freeAndNull(s.results[i].memberOk, s.alloc);
  }
  freeAndNull(s.order, s.alloc);
  freeAndNull(s.results, s.alloc);
  freeAndNull(s.state, s.alloc);
  s.count = 0;
}

uint64_t ParallelBlockReader::peakHeldBytes() const {
  if (!shared_) return 0;
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->peak;
}

ResultCode memberCheck(const ArchiveIndex& archive, const BlockResult& result, uint32_t fileIndex,
                       uint64_t offset) {
  const FileEntry& entry = archive.catalogue.files[fileIndex];
  if (offset + fileSize64(entry) > result.valid)
    return result.code != RES_OK ? result.code : RES_FAIL;
  if (entry.crcDefined == 0) return result.code;
  const uint32_t k = fileIndex - result.firstFile;
  if (fileIndex >= result.firstFile && k < result.runLength)
    return result.memberOk[k] != 0 ? RES_OK : RES_FAIL;
  return crcCheckBuffer(entry.crc, result.data + offset, entry.size) ? RES_OK : RES_FAIL;
}

uint64_t markWantedBlocks(const ArchiveIndex& archive, const uint8_t* selected, uint8_t* wanted) {
  const Catalogue& cat = archive.catalogue;
  for (uint32_t b = 0; b < cat.blockCount; ++b) wanted[b] = 0;
  uint64_t totalBytes = 0;
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    const uint32_t b = archive.fileBlock[f];
    if ((selected != nullptr && selected[f] == 0) || cat.files[f].hasData == 0 || b == NO_BLOCK ||
        wanted[b] != 0)
      continue;
    wanted[b] = 1;
    totalBytes += blockOutputSize64(cat.blocks[b]);
  }
  return totalBytes;
}

}  // namespace ykdec
