// capi_read.cpp: extracting and testing entries through the handle's block
// cache, straight from the archive for stored blocks of 4 GiB or more, or
// streamed for other blocks larger than the handle's memory budget.
#include <cstring>

#include "archive/full_sizes.h"
#include "capi/archive_handle.h"
#include "extract/extract_file.h"
#include "extract/stored_member.h"
#include "stream/budget_decode.h"
#include "stream/member_check.h"

using namespace ykdec::capi;

namespace {

// Pieces handed to a write callback: small enough for a pipe or a socket to
// take without a second buffer, large enough to keep calls few.
constexpr uint32_t WRITE_PIECE_SIZE = 256 * 1024;

// YK_OK when `index` names an entry of a valid handle.
int checkEntry(yk_archive* archive, uint32_t index) {
  if (archive == nullptr) return YK_E_INVALID_ARGUMENT;
  if (index >= archive->index.catalogue.fileCount)
    return finishCall(*archive, YK_E_RANGE, index, YK_NONE);
  return YK_OK;
}

// Whether entry `index` lies in a block too large to be decoded into memory:
// such entries are read from the archive as they are needed.
bool outsideMemory(const yk_archive& archive, uint32_t index) {
  const uint32_t b = archive.index.fileBlock[index];
  return b != ykdec::NO_BLOCK && !ykdec::blockFitsInMemory(archive.index, b);
}

// Entry `index` of a block outside memory, verified and, with a sink,
// handed to it. A block's own CRC is checked once for all its entries.
int readOutsideMemory(yk_archive& archive, uint32_t index, ykdec::ByteSink* sink) {
  if (archive.index.catalogue.files[index].isDir != 0) return YK_OK;
  const uint32_t b = archive.index.fileBlock[index];
  const int rc = ykdec::readStoredMember(*archive.stream, archive.index, index,
                                         archive.checkedBlock != b, sink);
  if (rc != YK_OK) return finishCall(archive, rc, index, b);
  archive.checkedBlock = b;
  return YK_OK;
}

// Whether entry `index` lies in a block that is streamed: one larger than
// the memory budget, or an RCM block of 4 GiB or more whose packed stream
// the streamed decoder can read.
bool streamedEntry(const yk_archive& archive, uint32_t index) {
  const uint32_t b = archive.index.fileBlock[index];
  if (b == ykdec::NO_BLOCK || archive.index.catalogue.files[index].isDir != 0) return false;
  const ykdec::Catalogue& cat = archive.index.catalogue;
  const ykdec::Block& block = cat.blocks[b];
  for (uint32_t k = 0; k < block.packedInputCount; ++k) {
    const uint32_t p = archive.index.blockFirstPack[b] + k;
    if (p >= cat.packedCount || ykdec::packedSize64(cat, p) > UINT32_MAX) return false;
  }
  if (!ykdec::blockFitsInMemory(archive.index, b)) return !ykdec::isStoredBlock(archive.index, b);
  return ykdec::blockOutputSize64(block) > archive.memoryBudget;
}

// Takes a streamed block's members: records each one's own verdict, and
// hands the bytes of member `deliver` (when it is one) to `sink`, stopping
// the decode once that member is complete.
class PassReceiver final : public ykdec::MemberReceiver {
 public:
  PassReceiver(uint8_t* damaged, uint32_t deliver, ykdec::ByteSink* sink)
      : damaged_(damaged), deliver_(deliver), sink_(sink) {}
  ykdec::ResultCode memberBytes(uint32_t index, const uint8_t* data, uint32_t size) override {
    if (sink_ == nullptr || index != deliver_) return ykdec::RES_OK;
    sinkCode_ = sink_->put(data, size);
    return sinkCode_ == ykdec::RES_OK ? ykdec::RES_OK : ykdec::RES_FAIL;
  }
  ykdec::ResultCode memberEnd(uint32_t index, ykdec::MemberVerdict verdict) override {
    if (damaged_ != nullptr) damaged_[index] = verdict == ykdec::MemberVerdict::damaged ? 1 : 0;
    if (sink_ != nullptr && index == deliver_) {
      delivered_ = true;
      return ykdec::RES_FAIL;  // the rest of the block is not needed
    }
    return ykdec::RES_OK;
  }
  bool delivered() const { return delivered_; }
  int sinkCode() const { return sinkCode_; }

 private:
  uint8_t* damaged_;
  uint32_t deliver_;
  ykdec::ByteSink* sink_;
  bool delivered_ = false;
  int sinkCode_ = ykdec::RES_OK;
};

// One streamed pass over block b within the handle's budget.
ykdec::ResultCode streamPass(yk_archive& archive, uint32_t b, PassReceiver& receiver,
                             ykdec::ResultCode& finished) {
  const ykdec::ArchiveIndex& index = archive.index;
  const ykdec::Block& block = index.catalogue.blocks[b];
  const uint32_t first = index.blockFirstFile[b];
  const uint32_t end = ykdec::blockFileEnd(index, b);
  const uint32_t run = end > first ? end - first : 0;
  ykdec::MemberCheckSink sink(run != 0 ? index.catalogue.files + first : nullptr, run, block,
                              receiver);
  YK_RETURN_IF_ERROR(ykdec::seekToBlock(*archive.stream, index, b));
  const uint64_t distance =
      archive.maxDistances != nullptr ? archive.maxDistances[b] : ykdec::DISTANCE_NOT_RECORDED;
  uint64_t produced = 0;
  const ykdec::ResultCode rc = ykdec::streamBlockWithinBudget(
      index.catalogue.packedSizes + index.blockFirstPack[b], block, *archive.stream,
      ykdec::blockOutputSize64(block), distance, archive.memoryBudget, nullptr, sink, produced,
      archive.allocator);
  finished = rc == ykdec::RES_OK ? sink.finish(ykdec::blockOutputSize64(block)) : rc;
  return rc;
}

// The first pass over a streamed block: every member's own verdict and the
// block's, kept for the block's later entries. Then entry `index`'s code as
// the whole-block reader gives it: the block's failure for every member,
// else RES_FAIL for a member whose own CRC differs.
int checkStreamedEntry(yk_archive& archive, uint32_t index) {
  const uint32_t b = archive.index.fileBlock[index];
  if (archive.verdictBlock != b) {
    archive.allocator.free(archive.memberDamaged);
    archive.memberDamaged = nullptr;
    archive.verdictBlock = ykdec::NO_BLOCK;
    const uint32_t run = ykdec::blockFileEnd(archive.index, b) - archive.index.blockFirstFile[b];
    if (run != 0 && allocArrayOf(archive.memberDamaged, run, archive.allocator) != ykdec::RES_OK)
      return finishCall(archive, YK_E_NO_MEMORY, index, b);
    for (uint32_t k = 0; k < run; ++k) archive.memberDamaged[k] = 1;
    PassReceiver receiver(archive.memberDamaged, 0, nullptr);
    ykdec::ResultCode finished = ykdec::RES_OK;
    (void)streamPass(archive, b, receiver, finished);
    archive.verdictBlock = b;
    archive.verdictCode = finished;
  }
  int rc = archive.verdictCode;
  if (rc == YK_OK && archive.memberDamaged[index - archive.index.blockFirstFile[b]] != 0)
    rc = ykdec::RES_FAIL;
  return rc != YK_OK ? finishCall(archive, rc, index, b) : YK_OK;
}

// A checked entry of a streamed block handed to `sink` by a second pass.
int deliverStreamedEntry(yk_archive& archive, uint32_t index, ykdec::ByteSink& sink) {
  YK_RETURN_IF_ERROR(checkStreamedEntry(archive, index));
  const uint32_t b = archive.index.fileBlock[index];
  PassReceiver receiver(nullptr, index - archive.index.blockFirstFile[b], &sink);
  ykdec::ResultCode finished = ykdec::RES_OK;
  const ykdec::ResultCode rc = streamPass(archive, b, receiver, finished);
  if (receiver.sinkCode() != ykdec::RES_OK) return finishCall(archive, receiver.sinkCode(), index, b);
  if (receiver.delivered()) return YK_OK;
  // The archive changed under the handle between the passes.
  return finishCall(archive, rc != ykdec::RES_OK ? rc : ykdec::RES_FAIL, index, b);
}

// Copies into the caller's buffer.
class BufferSink final : public ykdec::ByteSink {
 public:
  explicit BufferSink(void* buffer) : next_(static_cast<uint8_t*>(buffer)) {}
  ykdec::ResultCode put(const uint8_t* data, uint32_t size) override {
    std::memcpy(next_, data, size);
    next_ += size;
    return ykdec::RES_OK;
  }

 private:
  uint8_t* next_;
};

// Hands the pieces to a write callback, whose non-zero value ends the copy.
class WriteSink final : public ykdec::ByteSink {
 public:
  WriteSink(yk_write_fn write, void* user) : write_(write), user_(user) {}
  ykdec::ResultCode put(const uint8_t* data, uint32_t size) override {
    for (uint32_t done = 0; done < size;) {
      const uint32_t piece = size - done < WRITE_PIECE_SIZE ? size - done : WRITE_PIECE_SIZE;
      if (const int rc = write_(user_, data + done, piece); rc != 0) return rc;
      done += piece;
    }
    return ykdec::RES_OK;
  }

 private:
  yk_write_fn write_;
  void* user_;
};

}  // namespace

namespace ykdec::capi {

// Callers must check `index` first, because it is used here without a range test. On success the
// bytes lie inside the handle's block buffer, not in a copy, so the next read that decodes another
// block may replace them. A directory, or an entry read while there is no block buffer, gives
// YK_OK with a null pointer.
int readEntry(yk_archive& archive, uint32_t index, const uint8_t** bytes, uint32_t* size) {
  *bytes = nullptr;
  *size = 0;
  if (archive.index.catalogue.files[index].isDir != 0) return YK_OK;
  uint32_t offset = 0;
  const int rc = extractFile(*archive.stream, archive.index, index, archive.cachedBlock,
                             archive.blockBuffer, archive.blockBufferSize, offset, *size,
                             archive.allocator, archive.allocator);
  if (rc != YK_OK) return finishCall(archive, rc, index, archive.index.fileBlock[index]);
  *bytes = archive.blockBuffer != nullptr ? archive.blockBuffer + offset : nullptr;
  return YK_OK;
}

// Targets are decoded on first request and kept per entry in `linkTargets`, where a null slot
// means not decoded yet. A failure leaves the slot null, so a later call tries again.
int linkTarget(yk_archive& archive, uint32_t index, const char** target) {
  *target = nullptr;
  const uint32_t count = archive.index.catalogue.fileCount;
  if (archive.linkTargets == nullptr) {
    if (allocArrayOf(archive.linkTargets, count, archive.allocator) != RES_OK)
      return finishCall(archive, YK_E_NO_MEMORY, index, YK_NONE);
    // The slots must be cleared at once, since the test below takes any non-null value for a
    // finished target.
    for (uint32_t i = 0; i < count; ++i) archive.linkTargets[i] = nullptr;
  }
  if (archive.linkTargets[index] == nullptr) {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    YK_RETURN_IF_ERROR(readEntry(archive, index, &bytes, &size));
    const uint32_t block = archive.index.fileBlock[index];
    // Checked before the copy, because the result is handed out as a zero-terminated string
    // without its length.
    if (!linkTargetValid(bytes, size)) return finishCall(archive, YK_E_BAD_ARCHIVE, index, block);
    // The copy is needed because `bytes` points into the block buffer, which later reads reuse,
    // while the target must last as long as the handle. Widening to size_t before adding 1 keeps a
    // 64-bit build from wrapping a size of 0xFFFFFFFF to 0.
    auto* copy = static_cast<char*>(archive.allocator.allocBytes(size_t{size} + 1));
    if (copy == nullptr) return finishCall(archive, YK_E_NO_MEMORY, index, block);
    std::memcpy(copy, bytes, size);
    copy[size] = 0;
    archive.linkTargets[index] = copy;
  }
  *target = archive.linkTargets[index];
  return YK_OK;
}

}  // namespace ykdec::capi

extern "C" {

int yk_extract(yk_archive* archive, uint32_t index, void* buffer, size_t capacity,
               size_t* size) {
  if (size != nullptr) *size = 0;
  YK_RETURN_IF_ERROR(checkEntry(archive, index));
  const ykdec::FileEntry& entry = archive->index.catalogue.files[index];
  const uint64_t needed = entry.isDir != 0 ? 0 : ykdec::fileSize64(entry);
  if (needed > SIZE_MAX) {
    if (size != nullptr) *size = SIZE_MAX;
    return finishCall(*archive, YK_E_BUFFER_TOO_SMALL, index, archive->index.fileBlock[index]);
  }
  if (size != nullptr) *size = static_cast<size_t>(needed);
  if (capacity < needed)
    return finishCall(*archive, YK_E_BUFFER_TOO_SMALL, index, archive->index.fileBlock[index]);
  if (buffer == nullptr && needed != 0) return YK_E_INVALID_ARGUMENT;
  if (streamedEntry(*archive, index)) {
    BufferSink sink(buffer);
    return deliverStreamedEntry(*archive, index, sink);
  }
  if (outsideMemory(*archive, index)) {
    BufferSink sink(buffer);
    return readOutsideMemory(*archive, index, &sink);
  }
  const uint8_t* bytes = nullptr;
  uint32_t got = 0;
  YK_RETURN_IF_ERROR(readEntry(*archive, index, &bytes, &got));
  if (got != 0) std::memcpy(buffer, bytes, got);
  return YK_OK;
}

int yk_extract_to(yk_archive* archive, uint32_t index, yk_write_fn write, void* user) {
  if (write == nullptr) return YK_E_INVALID_ARGUMENT;
  YK_RETURN_IF_ERROR(checkEntry(archive, index));
  WriteSink sink(write, user);
  if (streamedEntry(*archive, index)) return deliverStreamedEntry(*archive, index, sink);
  if (outsideMemory(*archive, index)) return readOutsideMemory(*archive, index, &sink);
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  YK_RETURN_IF_ERROR(readEntry(*archive, index, &bytes, &size));
  // The cache cannot change while the callback runs: the handle serves one
  // thread, and the callback may not call back into it.
  if (const int rc = sink.put(bytes, size); rc != 0)
    return finishCall(*archive, rc, index, archive->index.fileBlock[index]);
  return YK_OK;
}

int yk_test(yk_archive* archive, uint32_t index) {
  YK_RETURN_IF_ERROR(checkEntry(archive, index));
  if (streamedEntry(*archive, index)) return checkStreamedEntry(*archive, index);
  if (outsideMemory(*archive, index)) return readOutsideMemory(*archive, index, nullptr);
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  return readEntry(*archive, index, &bytes, &size);
}

int yk_test_all(yk_archive* archive) {
  if (archive == nullptr) return YK_E_INVALID_ARGUMENT;
  const uint32_t count = archive->index.catalogue.fileCount;
  for (uint32_t i = 0; i < count; ++i) YK_RETURN_IF_ERROR(yk_test(archive, i));
  return YK_OK;
}

}  // extern "C"
