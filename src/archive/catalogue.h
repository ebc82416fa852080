// catalogue.h: the in-memory model of an opened archive.
//
// Catalogue is the decoded header; ArchiveIndex adds the archive positions
// and the lookup maps that extraction needs. Everything is plain data: u32
// counts, sizes, offsets and indices, and arrays owned by the record that
// holds them, all from one Allocator. An array of length 0 is absent (null),
// never an allocation of zero bytes. Every record has a reset operation
// (counts 0, arrays absent) and, where it owns memory, a release operation
// that frees through a given Allocator and then resets; releases are safe on
// half-built records and may be repeated.
//
// Sizes and offsets are 64-bit in the archive. Each is kept as its low word,
// in the field that YkDec reads, and its high word, kept apart: a `...High`
// field or array beside it. A high-word array is absent while every value it
// would hold is 0, so an archive within 4 GiB costs nothing extra and a
// record built with low words only reads as 64-bit values that fit. Sums
// and differences are formed modulo 2^64, so the low word of every stored
// value is what 32-bit arithmetic gives; the ...64 accessors join the words.
#pragma once

#include <cstdint>

#include "io/allocator.h"
#include "io/result_code.h"

namespace ykdec {

/// fileBlock value of an entry whose bytes lie in no block.
inline constexpr uint32_t NO_BLOCK = 0xFFFFFFFFu;

/// A byte array with its length; `data` is absent when `size` is 0.
struct ByteBuffer {
  uint32_t size;
  uint8_t* data;
};

/// The identifier of a compression method; only `length` bytes are meaningful.
struct MethodId {
  uint8_t bytes[15];
  uint8_t length;
};

/// One coder of a block.
struct CoderRecord {
  uint32_t inStreamCount;
  uint32_t outStreamCount;
  MethodId method;
  ByteBuffer props;  // empty when the header gives none
};

/// Joins a coder output to a coder input; both indices are block-wide.
struct StreamLink {
  uint32_t inputIndex;
  uint32_t outputIndex;
};

/// A unit of packed data decoded in one pass; its main output holds the
/// bytes of its members one after the other.
struct Block {
  uint32_t coderCount;
  CoderRecord* coders;
  uint32_t linkCount;
  StreamLink* links;
  uint32_t packedInputCount;
  uint32_t* packedInputs;  // block-wide input index fed by each packed stream
  uint32_t* outSizes;      // blockOutStreamTotal entries
  uint32_t* outSizesHigh;  // their high words; absent when all are 0
  uint32_t crcDefined;     // 1 when crc is to be verified
  uint32_t crc;            // CRC-32 of the main output
  uint32_t memberCount;
};

/// One entry of the archive's file list.
struct FileEntry {
  uint32_t size;
  uint32_t crc;
  char* name;  // zero-terminated UTF-8, absent when the header gives none
  uint8_t crcDefined;
  uint8_t hasData;  // 1 when the bytes are a member of some block
  uint8_t isDir;
  uint32_t sizeHigh;  // high word of the size
};

/// The decoded header.
struct Catalogue {
  uint32_t packedCount;
  uint32_t* packedSizes;
  uint32_t* packedSizesHigh;  // their high words; absent when all are 0
  uint8_t* packedCrcDefined;
  uint32_t* packedCrcs;
  uint32_t blockCount;
  Block* blocks;
  uint32_t fileCount;
  FileEntry* files;
};

/// Which part of the 64-bit sizes and positions an opened archive is read
/// with. YkDec reads the low words (LOW_32): sizes wrap, positions are formed
/// in 32 bits. The library's own readers use the whole values (FULL_64) and
/// refuse what cannot be held in memory instead of wrapping it.
enum class SizeView : uint8_t { LOW_32 = 0, FULL_64 = 1 };

/// An opened archive: the catalogue, positions and derived maps.
struct ArchiveIndex {
  Catalogue catalogue;
  uint32_t headerEnd;        // offset just after the signature header (32)
  uint32_t dataStart;        // absolute offset of packed stream 0
  uint32_t dataStartHigh;    // its high word
  uint32_t* blockFirstPack;  // blockCount entries
  uint32_t* packOffsets;     // packedCount entries, relative to dataStart
  uint32_t* packOffsetsHigh; // their high words; absent when all are 0
  uint32_t* blockFirstFile;  // blockCount entries
  uint32_t* fileBlock;       // fileCount entries, NO_BLOCK where none
  SizeView view;             // how the archive was opened; LOW_32 after reset
};

void bufferReset(ByteBuffer& buffer);
/// Sets `size`; size 0 leaves `data` absent. False when the allocation fails.
[[nodiscard]] bool bufferAllocate(ByteBuffer& buffer, uint32_t size, Allocator& allocator);
void bufferRelease(ByteBuffer& buffer, Allocator& allocator);

/// Equal lengths and equal first `length` bytes; later bytes are ignored.
[[nodiscard]] bool methodIdEquals(const MethodId& a, const MethodId& b);

void coderReset(CoderRecord& coder);
void blockReset(Block& block);
void blockRelease(Block& block, Allocator& allocator);
/// Sum of the coders' outStreamCount; 0 without coders.
[[nodiscard]] uint32_t blockOutStreamTotal(const Block& block);
/// Index of the first link feeding `inputIndex`, or -1. Nothing in the
/// library calls it: the reader asks blockFirstUnlinkedInput, which answers
/// for all inputs in one pass; it stays as the plain per-input form that the
/// tests check that one against.
[[nodiscard]] int32_t blockFindInputLink(const Block& block, uint32_t inputIndex);
/// Size of the highest-numbered output that no link consumes; 0 if none.
[[nodiscard]] uint32_t blockOutputSize(const Block& block);
/// The lowest input index below `inputTotal` that no link feeds (the same as
/// the first i for which blockFindInputLink gives -1); false when every one
/// is fed. Linear in the links for any realistic block.
[[nodiscard]] bool blockFirstUnlinkedInput(const Block& block, uint32_t inputTotal,
                                           uint32_t& input);

void fileEntryReset(FileEntry& entry);
void catalogueReset(Catalogue& catalogue);
void catalogueRelease(Catalogue& catalogue, Allocator& allocator);
void archiveIndexReset(ArchiveIndex& index);
void archiveIndexRelease(ArchiveIndex& index, Allocator& allocator);

/// Stores alloc(byteCount) in `*array`; 0 bytes store null. RES_NO_MEMORY
/// (with null stored) when the allocation fails.
[[nodiscard]] ResultCode allocArray(void** array, uint32_t byteCount, Allocator& allocator);

/// Typed convenience over allocArray for `count` elements of T. A byte count
/// beyond 32 bits cannot be allocated and gives RES_NO_MEMORY (null stored),
/// so a large count never turns into a short array.
template <typename T>
[[nodiscard]] ResultCode allocArrayOf(T*& array, uint32_t count, Allocator& allocator) {
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
  array = nullptr;
  YK_FAIL_IF(bytes > UINT32_MAX, RES_NO_MEMORY);
  void* raw = nullptr;
  const ResultCode rc = allocArray(&raw, static_cast<uint32_t>(bytes), allocator);
  array = static_cast<T*>(raw);
  return rc;
}

/// Stores `high` as entry `i` of the high-word array `highs` of `count`
/// entries, allocating it (all 0) on the first non-zero word. RES_NO_MEMORY
/// when that allocation fails.
[[nodiscard]] ResultCode storeHighWord(uint32_t*& highs, uint32_t count, uint32_t i,
                                       uint32_t high, Allocator& allocator);

/// Fills blockFirstPack, packOffsets, blockFirstFile and fileBlock.
/// RES_BAD_ARCHIVE when the blocks read more packed streams in total than the
/// catalogue lists, or when an entry with data finds no block with members
/// left.
[[nodiscard]] ResultCode buildDerivedMaps(ArchiveIndex& index, Allocator& allocator);

/// dataStart + packOffsets[blockFirstPack[block] + k], in 32-bit arithmetic.
[[nodiscard]] uint32_t packedStreamPosition(const ArchiveIndex& index, uint32_t block, uint32_t k);

/// The whole 64-bit values, low and high words joined.
[[nodiscard]] inline uint64_t joinWords(uint32_t low, uint32_t high) {
  return static_cast<uint64_t>(high) << 32 | low;
}
[[nodiscard]] inline uint32_t highWord(uint64_t value) {
  return static_cast<uint32_t>(value >> 32);
}
[[nodiscard]] inline uint64_t fileSize64(const FileEntry& entry) {
  return joinWords(entry.size, entry.sizeHigh);
}
[[nodiscard]] uint64_t packedSize64(const Catalogue& catalogue, uint32_t p);
/// blockOutputSize with the high word of the same output.
[[nodiscard]] uint64_t blockOutputSize64(const Block& block);
/// dataStart + packOffsets[blockFirstPack[block] + k], modulo 2^64.
[[nodiscard]] uint64_t packedStreamPosition64(const ArchiveIndex& index, uint32_t block,
                                              uint32_t k);

/// One past the last entry of block `block`'s run of files: the entries from
/// blockFirstFile[block] on whose fileBlock is `block`. O(run length), so
/// callers take it once per block.
[[nodiscard]] uint32_t blockFileEnd(const ArchiveIndex& index, uint32_t block);

}  // namespace ykdec
