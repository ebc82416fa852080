// block_reader.cpp: a block's members read in order as one stream.
#include "writer/block_reader.h"

#include <algorithm>
#include <cstring>

#include "crc/crc32.h"

namespace ykdec::tools {
namespace {

// Turns the members of one block into a single byte stream that the packer pulls through read,
// taking sizes and CRCs as the bytes pass. Whenever no member is open, read asks startMember for
// the next one, then copies from a span in memory or from a reader, and endMember records the
// result once both remaining counts are zero. A failure goes through fail, which either drops the
// member or marks the block as lost. Call finish once, after the last read, because it moves the
// collected lists out.
constexpr const char* SIZE_CHANGED = "changed its size while it was being read";

/// Reads exactly `size` bytes from `reader` into `out`.
bool readWhole(EntryReader& reader, uint64_t size, std::vector<uint8_t>& out, std::string& why) {
  out.resize(static_cast<size_t>(size));
  uint64_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on from `got`; a zero before
  // `size` is reached means the source ended early.
  while (got < size) {
    const ptrdiff_t n = reader.read(out.data() + got, static_cast<size_t>(size - got));
    if (n < 0) {
      why = reader.failure;
      return false;
    }
    if (n == 0) {
      why = SIZE_CHANGED;
      return false;
    }
    got += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

BlockReader::BlockReader(const std::vector<WriterEntry>& entries,
                         const std::vector<size_t>& members, const TestWriterOptions& options,
                         const std::atomic<bool>& stop)
    : entries_(entries), members_(members), options_(options), stop_(stop) {}

BlockReader::~BlockReader() = default;

void BlockReader::fail(std::string reason) {
  // memberSize_ counts the bytes already handed on. While it is zero the block's stream and CRC
  // hold nothing of this member, so it can be left out without a trace.
  const bool drop = options_.dropFailedEntries && memberSize_ == 0;
  failures_.push_back({current_, std::move(reason), drop, false});
  if (drop) {
    dropped_.push_back(current_);
  } else {
    lost_ = true;
  }
  inMember_ = false;
  reader_.reset();
  staged_.clear();
}

bool BlockReader::startMember() {
  // After a dropped member the loop tries the next one in the same call; a lost block ends it.
  while (next_ < members_.size() && !lost_) {
    current_ = members_[next_++];
    memberSize_ = 0;
    memberCrc_ = 0;
    span_ = nullptr;
    spanLeft_ = 0;
    readerLeft_ = 0;
    inMember_ = true;
    // A filler leaves the span and both counts at zero, so read ends it at once with size 0 and
    // CRC 0.
    if (current_ == NO_ENTRY) return true;
    const WriterEntry& entry = entries_[current_];
    if (entry.open) {
      std::string why;
      reader_ = entry.open(why);
      if (!reader_) {
        fail(why.empty() ? "cannot be opened" : why);
        continue;
      }
      if (entry.sourceSize <= STAGED_MEMBER_BYTES) {
        if (!readWhole(*reader_, entry.sourceSize, staged_, why)) {
          fail(why);
          continue;
        }
        if (!reader_->warning.empty()) failures_.push_back({current_, reader_->warning, false, true});
        reader_.reset();
        // span_ points into staged_, so staged_ must stay unchanged until the member is consumed.
        span_ = staged_.data();
        spanLeft_ = staged_.size();
      } else {
        readerLeft_ = entry.sourceSize;
      }
    } else if (entry.source) {
      staged_.clear();
      if (!entry.source(staged_) || staged_.size() != entry.sourceSize) {
        fail(SIZE_CHANGED);
        continue;
      }
      span_ = staged_.data();
      spanLeft_ = staged_.size();
    } else {
      span_ = entry.data.data();
      spanLeft_ = entry.data.size();
    }
    return true;
  }
  return false;
}

void BlockReader::endMember() {
  static const EntryQuirks filler;
  const EntryQuirks& quirks = current_ == NO_ENTRY ? filler : options_.quirksOf(entries_[current_]);
  uint32_t crc = memberCrc_;
  // The override changes only the recorded member CRC; the block CRC below is combined from
  // memberCrc_, the CRC of the real bytes.
  if (quirks.crcOverride) crc = *quirks.crcOverride;
  // The block's CRC follows from its members' without a second pass over the bytes.
  blockCrc_ = crcCombine(blockCrc_, memberCrc_, memberSize_);
  record_.memberSizes.push_back(memberSize_);
  record_.memberCrcDefined.push_back(quirks.crcDefined);
  // An undefined CRC still takes a slot, which keeps the three lists parallel.
  record_.memberCrcs.push_back(quirks.crcDefined ? crc : 0);
  inMember_ = false;
  reader_.reset();
}

size_t BlockReader::read(uint8_t* buffer, size_t capacity) {
  size_t done = 0;
  while (done < capacity && !lost_ && !stop_.load(std::memory_order_relaxed)) {
    if (!inMember_ && !startMember()) break;
    if (!inMember_) continue;
    size_t got = 0;
    if (span_ != nullptr && spanLeft_ != 0) {
      // With capacity 10 and members of 4 and 20 bytes, one call copies 4 and then 6, and the next
      // resumes with spanLeft_ at 14.
      got = static_cast<size_t>(std::min<uint64_t>(spanLeft_, capacity - done));
      std::memcpy(buffer + done, span_, got);
      span_ += got;
      spanLeft_ -= got;
    } else if (readerLeft_ != 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(readerLeft_, capacity - done));
      const ptrdiff_t n = reader_->read(buffer + done, want);
      if (n <= 0) {
        fail(n < 0 ? reader_->failure : SIZE_CHANGED);
        break;
      }
      got = static_cast<size_t>(n);
      readerLeft_ -= got;
      if (readerLeft_ == 0 && !reader_->warning.empty()) {
        failures_.push_back({current_, reader_->warning, false, true});
      }
    }
    memberCrc_ = writerCrcContinue(memberCrc_, buffer + done, got);
    memberSize_ += got;
    done += got;
    // An empty member also gets here, with `got` at 0, and is recorded like the others.
    if (spanLeft_ == 0 && readerLeft_ == 0) endMember();
  }
  delivered_ += done;
  return done;
}

bool BlockReader::finish(BlockRecord& record) {
  record.memberSizes = std::move(record_.memberSizes);
  record.memberCrcDefined = std::move(record_.memberCrcDefined);
  record.memberCrcs = std::move(record_.memberCrcs);
  record.outputSize = delivered_;
  record.crcDefined = options_.blockCrcs;
  record.crc = blockCrc_;
  // A lone member with a known block CRC is stored through the block's CRC only, so a
  // deliberately wrong member CRC has to go there.
  const bool lone = members_.size() == 1 && members_[0] != NO_ENTRY && dropped_.empty();
  if (options_.blockCrcs && lone) {
    const std::optional<uint32_t>& crcOverride = options_.quirksOf(entries_[members_[0]]).crcOverride;
    if (crcOverride) record.crc = *crcOverride;
  }
  return members_.empty() || !record.memberSizes.empty();
}

}  // namespace ykdec::tools
