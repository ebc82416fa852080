// archive_writer.h: builds Yk archives, in memory or into a sink.
//
// writeArchive lays an archive out as: the 32-byte signature header, an optional gap, the
// packed streams of the file blocks in block order, the packed streams of a packed header
// (one per level, innermost header first), and finally the header that the signature header
// points at. writeArchiveTo streams the same bytes into an ArchiveSink: each block reads
// its members piece by piece while it is packed and its packed stream goes to the sink as
// it grows, so a run needs about threads x (2 x blockSizeCap + encoder state) whatever the
// size of its files or of the archive (block_pipeline.h). Sizes and offsets are 64-bit
// throughout. The header encoding is shared with the hand-made header tools of
// header_builder.h, so every byte a test sees comes from one small set of primitives.
//
// WriterOptions holds what a user of the writer chooses (method, level, blocks, threads,
// a packed header); defaults give the smallest ordinary archive. The switches that emit
// what a reader must skip or tolerate, or inconsistent archives on purpose, are for tests
// and fuzz targets only and live apart, in TestWriterOptions (test_writer_options.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "writer/header_builder.h"

namespace ykdec::tools {

/// How a block's packed stream is made from its output.
enum class WriterMethod : uint8_t {
  copy,  // method id 00: the packed bytes are the output
  rcm,   // method id 03 01 01: rcmEncode with the options' property byte
};

/// How entries with data are grouped into blocks.
enum class BlockLayout : uint8_t {
  solid,         // one block holding every entry with data (none when there is none)
  blockPerFile,  // one block per entry with data
  /// Solid blocks of at most WriterOptions::blockSizeCap bytes: a block closes before the
  /// entry that would take it past the cap; an entry larger than the cap gets its own.
  capped,
};

/// A modification time: seconds since 1970-01-01T00:00:00Z and the nanoseconds within.
struct EntryTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;  // 0 to 999,999,999
  friend bool operator==(const EntryTime&, const EntryTime&) = default;
};

/// Reads one entry's bytes in pieces, while the entry's block is packed (possibly on a
/// packing thread: a reader must not share unguarded state with other readers).
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  /// Stores up to `capacity` (> 0) of the next bytes at `buffer` and returns how many, 0 at
  /// the end of the entry; -1 when reading failed, with the reason in `failure`.
  virtual ptrdiff_t read(uint8_t* buffer, size_t capacity) = 0;
  std::string failure;
  /// Set by a reader that delivered its bytes but has something to say about them (say, a
  /// file that grew past its listed size); the writer passes it on.
  std::string warning;
};

/// Opens an entry's bytes for reading: a reader, or nullptr with the reason in `failure`.
/// Called once per run, when the entry's block starts being packed.
using EntryOpener = std::function<std::unique_ptr<EntryReader>(std::string& failure)>;

/// Who owns an entry: the numeric IDs and their names, empty when unknown.
struct EntryOwner {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string user;   // UTF-8
  std::string group;  // UTF-8
  friend bool operator==(const EntryOwner&, const EntryOwner&) = default;
};

/// One entry of the archive, in catalogue order.
struct WriterEntry {
  std::string name;               // UTF-8, "/" separated; stored as UTF-16LE
  std::vector<uint8_t> data;      // the file's bytes; ignored for directories
  bool isDir = false;             // a directory: an entry without data, not an empty file
  /// Supplies the bytes when they are not held in `data`, so that inputs are read only
  /// while their block is packed, in pieces: the writer reads exactly `sourceSize` bytes,
  /// and a reader that ends before fails. A failure before any byte of the entry went into its block (at open, or while
  /// a member of at most 1 MiB is read, which is staged whole) can drop the entry (see
  /// WriterOptions::dropFailedEntries); a later one fails the run.
  EntryOpener open;
  /// The same for tests and small inputs: appends exactly `sourceSize` bytes to `out` and
  /// returns true, or returns false when it cannot. Called once, at the entry's turn.
  std::function<bool(std::vector<uint8_t>& out)> source;
  uint64_t sourceSize = 0;  // with `open` or `source`: the number of bytes it supplies
  /// Where the entry comes from (a path), for the caller's messages only.
  std::string origin;

  // File metadata. The archive carries a metadata property only when some entry has a
  // value for it, so entries without any give the plain archive.
  std::optional<EntryTime> mtime;  // modification time
  std::optional<uint32_t> mode;    // POSIX permission bits (07777 at most)
  /// A symbolic link: the entry's data (or source) is the link's target.
  bool isLink = false;
  std::optional<EntryOwner> owner;  // user and group
  /// Another name of the file of an earlier entry: its index in the entries. The entry
  /// itself holds no data (an empty file to readers that know no hard links).
  std::optional<uint32_t> hardLinkTo;
};

/// Receives an archive's bytes in order.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  /// Appends bytes at the end; false when they could not be written.
  virtual bool append(const uint8_t* data, size_t size) = 0;
  /// Rewrites `size` bytes that were appended earlier, from `offset` on (the signature
  /// header, once the header's place is known).
  virtual bool rewrite(uint64_t offset, const uint8_t* data, size_t size) = 0;
};

/// An ArchiveSink that collects the archive in a byte vector.
class VectorSink final : public ArchiveSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool append(const uint8_t* data, size_t size) override;
  bool rewrite(uint64_t offset, const uint8_t* data, size_t size) override;

 private:
  std::vector<uint8_t>& bytes_;
};

/// Where writeArchive put things; absolute offsets in the archive.
struct ArchiveLayout {
  uint64_t catalogueOffset = 0;  // as stored: counted from the end of the signature header
  uint64_t catalogueSize = 0;
  std::vector<uint64_t> blockPackedOffsets;  // file blocks, absolute position of each stream
  std::vector<uint64_t> blockPackedSizes;
  std::vector<uint64_t> blockOutputSizes;
  std::vector<uint64_t> headerPackedOffsets;  // one per packed-header level, innermost first
  std::vector<uint64_t> headerPackedSizes;
  std::vector<uint8_t> plainHeader;  // the innermost header, starting with ID_HEADER
};

/// The largest block cap that yk create and the C writer take (4 GiB less a byte: a block
/// size in a catalogue is an unsigned 32-bit number).
inline constexpr uint64_t LARGEST_BLOCK_CAP = (uint64_t{1} << 32) - 1;

/// The block cap that an input of `totalInput` bytes gets when none is asked for: an eighth
/// of the input rounded up to whole MiB, within 4 and 64 MiB. Large blocks let far repeats
/// pay (32 MiB packs real trees 1 to 17% smaller than 4 MiB, 64 MiB up to 2% smaller
/// again), and an eighth keeps a block for every CPU of an 8-CPU machine when the archive
/// is read; a small input gains nothing from more than 4 MiB. It depends on the input
/// alone, never on the machine.
uint64_t blockCapForInput(uint64_t totalInput);

struct WriterOptions {
  // --- blocks ---
  WriterMethod method = WriterMethod::rcm;
  uint8_t propByte = 93;                   // RCM property byte 0
  bool endMarker = false;                  // RCM streams end with an end marker
  /// RCM encoder effort from 1 (fastest) to 9 (tightest); 0 keeps the encoder's defaults.
  int encoderLevel = 0;
  BlockLayout layout = BlockLayout::solid;
  /// For BlockLayout::capped: the most input bytes a block gathers; 0 lets the run's input
  /// choose it (blockCapForInput).
  uint64_t blockSizeCap = uint64_t{1} << 24;
  /// Blocks packed at the same time, each on a thread of its own (1 packs on one worker
  /// thread; 0 packs on the calling thread). The archive's bytes never depend on it.
  /// Memory grows with it: each block being packed holds its encoder's state, and each
  /// block not yet first in line up to about blockSizeCap bytes of packed stream.
  uint32_t threads = 0;
  /// An entry whose source fails before any of its bytes went into its block is left out
  /// of the archive (no member, no catalogue entry) instead of failing the run.
  bool dropFailedEntries = false;
  /// RCM only: a block that RCM would not make smaller is stored with Copy instead. A block
  /// of at most 1 MiB is packed and compared; a larger one is judged by a level-1 trial of
  /// 1 MiB, which must save more than 1/64 of it. Where the encoder holds the block whole
  /// anyway (from level 4 on, longer than the window and up to 256 MiB), the trial takes
  /// 16 pieces spread over it, and a block that passes is still stored with Copy when its
  /// packed stream is not smaller; otherwise it takes the first MiB. The choice depends
  /// only on the bytes, so random or already packed data goes in at the speed of reading it.
  bool storeIncompressible = false;
  /// Hears why an entry's source failed, from the calling thread, in catalogue order:
  /// `dropped` when the entry was left out, false when the run fails because of it.
  std::function<void(const WriterEntry& entry, const std::string& reason, bool dropped)>
      sourceFailed;
  /// Hears an entry reader's warning, from the calling thread, in catalogue order.
  std::function<void(const WriterEntry& entry, const std::string& warning)> sourceWarning;

  // --- header ---
  bool packedHeader = false;               // store the header packed in a block
  /// Store the header packed in a block when that makes the archive smaller (a header of
  /// many entries packs to a tenth or less; a header of a few entries is smaller plain).
  bool packHeaderWhenSmaller = false;
  WriterMethod headerMethod = WriterMethod::rcm;

  /// Called as the run goes on, always from the calling thread, with the input bytes done
  /// so far and the total. A Copy member counts once written; RCM input counts as the
  /// encoder parses it, so the figure moves within one large block too. While packing
  /// threads run it is called a few times a second.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

/// Writes a whole archive into `sink`. `layout`, when given, receives the positions of its
/// parts. False when an entry's source (unless dropped) or the sink failed; what
/// the sink holds is then no archive. std::bad_alloc and std::system_error (a thread that
/// cannot start) pass through, also from packing threads.
[[nodiscard]] bool writeArchiveTo(const std::vector<WriterEntry>& entries,
                                  const WriterOptions& options, ArchiveSink& sink,
                                  ArchiveLayout* layout = nullptr);

/// Builds a whole archive in memory. `layout`, when given, receives the positions of its
/// parts. An entry whose source fails gives an empty vector.
[[nodiscard]] std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                                const WriterOptions& options);
[[nodiscard]] std::vector<uint8_t> writeArchive(const std::vector<WriterEntry>& entries,
                                                const WriterOptions& options,
                                                ArchiveLayout* layout);

/// Convenience entries.
[[nodiscard]] WriterEntry fileEntry(std::string name, std::vector<uint8_t> data);
[[nodiscard]] WriterEntry fileEntry(std::string name, const std::string& text);
[[nodiscard]] WriterEntry dirEntry(std::string name);

}  // namespace ykdec::tools
