// block_reader.h: a block's members read in order as one stream, while the block is packed.
//
// The packer pulls bytes from here; each member is opened at its turn and read in pieces,
// and its CRC, the block's CRC and the member sizes are taken as the bytes pass. A member
// of at most STAGED_MEMBER_BYTES is read whole before any of it is handed on, so that a
// failure while reading it can still drop the entry; a larger member streams, and a
// failure in the middle of it ends the block as lost (the run fails). Failures are kept
// with the block and reported by the calling thread when the block is emitted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "writer/archive_writer.h"
#include "writer/header_encoding.h"
#include "writer/test_writer_options.h"

namespace ykdec::tools {

/// A planned member that is no entry: a filler member of size 0 (TestWriterOptions).
inline constexpr size_t NO_ENTRY = std::numeric_limits<size_t>::max();
/// Members up to this size are read whole before their bytes go into the block.
inline constexpr uint64_t STAGED_MEMBER_BYTES = uint64_t{1} << 20;

/// An entry's source that failed, or warned.
struct SourceFailure {
  size_t entry;
  std::string reason;
  bool dropped;  // left out of the archive; false: the block and the run are lost
  bool warning = false;  // the entry is stored; `reason` is the reader's warning
};

class BlockReader {
 public:
  /// Reads the entries `members` (indices into `entries`, or NO_ENTRY) of one block.
  /// `stop` ends the stream early when set (the run is being abandoned).
  BlockReader(const std::vector<WriterEntry>& entries, const std::vector<size_t>& members,
              const TestWriterOptions& options, const std::atomic<bool>& stop);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  ~BlockReader();

  /// Stores up to `capacity` next bytes of the block at `buffer`; returns how many, 0 at
  /// the end of the block (or once it is lost or stopped).
  size_t read(uint8_t* buffer, size_t capacity);

  /// True once a member failed after some of its bytes were handed on.
  [[nodiscard]] bool lost() const { return lost_; }
  /// Bytes handed on so far.
  [[nodiscard]] uint64_t delivered() const { return delivered_; }
  /// Moves the members' sizes and CRCs, the block's output size and CRC into `record`
  /// (after the end of the stream). False when every member was dropped: the block has
  /// no bytes and is left out.
  bool finish(BlockRecord& record);
  [[nodiscard]] std::vector<SourceFailure>& failures() { return failures_; }
  /// Entries dropped so far, by index into the entries.
  [[nodiscard]] const std::vector<size_t>& droppedEntries() const { return dropped_; }

 private:
  /// Opens the next member; false when there is none.
  bool startMember();
  void endMember();
  void fail(std::string reason);

  const std::vector<WriterEntry>& entries_;
  const std::vector<size_t>& members_;
  const TestWriterOptions& options_;
  const std::atomic<bool>& stop_;
  size_t next_ = 0;  // index into members_ of the member after the current one
  bool inMember_ = false;
  size_t current_ = NO_ENTRY;
  // The current member's bytes: a span in memory (its data, or staged), or a reader.
  const uint8_t* span_ = nullptr;
  uint64_t spanLeft_ = 0;
  std::vector<uint8_t> staged_;
  std::unique_ptr<EntryReader> reader_;
  uint64_t readerLeft_ = 0;
  uint64_t memberSize_ = 0;
  uint32_t memberCrc_ = 0;
  bool lost_ = false;
  uint64_t delivered_ = 0;
  uint32_t blockCrc_ = 0;
  BlockRecord record_;
  std::vector<SourceFailure> failures_;
  std::vector<size_t> dropped_;
};

}  // namespace ykdec::tools
