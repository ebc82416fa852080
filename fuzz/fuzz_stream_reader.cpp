// fuzz_stream_reader.cpp: the parallel block reader's streamed blocks against
// the same blocks decoded whole, on hostile archives. Each block's bytes (as
// far as its members reach), its codes, the bytes decoded from real input
// and each member's verdict must be the same whether the block is held whole
// or streamed within a small budget, at one thread and at three; nothing may
// stay alive in the reader's allocator.
//
// Input: byte 0 is the mode, the rest the archive. Mode bit 0 rewrites the
// signature-header CRC and the header CRC first, as fuzz_archive does; bit 1
// passes the blocks' recorded distances (else none, so that every streamed
// RCM block reads its far history from a temporary file); bits 2 and 3 pick
// the streaming budget. Archives whose blocks add up to more than a few MiB
// are skipped, so that a small input cannot ask for hours of output.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "fuzz_support.h"
#include "meta/entry_metadata.h"
#include "parallel/block_reader.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace {

using namespace ykdec;

class MemorySource final : public StreamSource {
 public:
  explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  InStream* openStream() override { return new test::MemoryInStream(bytes_, 333); }
  void closeStream(InStream* stream) override { delete stream; }

 private:
  const std::vector<uint8_t>& bytes_;
};

struct Seen {
  uint32_t block;
  ResultCode code;
  ResultCode decodeCode;
  uint32_t valid;
  std::vector<uint8_t> bytes;  // up to the end of the last member
  std::vector<ResultCode> members;
  bool comparable;  // false: the whole decode could not hold the block
  bool operator==(const Seen& o) const {
    return block == o.block && code == o.code && decodeCode == o.decodeCode && valid == o.valid &&
           bytes == o.bytes && members == o.members;
  }
};

uint64_t membersEnd(const ArchiveIndex& index, uint32_t b) {
  uint64_t sum = 0;
  for (uint32_t f = index.blockFirstFile[b]; f < blockFileEnd(index, b); ++f)
    sum += fileSize64(index.catalogue.files[f]);
  return sum;
}

std::vector<Seen> readAll(const ArchiveIndex& index, const std::vector<uint8_t>& archive,
                          uint32_t threads, uint64_t budget, const uint64_t* distances) {
  test::TrackingAllocator alloc;
  fuzz::capForFuzzing(alloc);
  MemorySource source(archive);
  std::vector<Seen> seen;
  {
    ParallelBlockReader reader(index, source, alloc);
    if (reader.start(nullptr, BlockReaderSettings{threads, budget, distances}) != RES_OK)
      return seen;
    BlockResult r{};
    while (reader.next(r)) {
      const uint32_t first = index.blockFirstFile[r.block];
      const uint32_t end = blockFileEnd(index, r.block);
      Seen s{r.block, RES_OK, RES_OK, 0, {}, {}, true};
      if (r.stream != nullptr) {
        std::vector<MemberVerdict> verdicts;
        StreamPiece piece{};
        while (reader.nextPiece(r, piece)) {
          if (piece.kind == PieceKind::bytes)
            s.bytes.insert(s.bytes.end(), piece.data, piece.data + piece.size);
          if (piece.kind == PieceKind::memberEnd) {
            FUZZ_ASSERT(piece.member == verdicts.size(), "member verdicts out of order");
            verdicts.push_back(piece.verdict);
          }
        }
        // As memberCheck reads a block held whole.
        for (uint32_t k = 0; k < end - first; ++k) {
          const FileEntry& entry = index.catalogue.files[first + k];
          if (k >= verdicts.size())
            s.members.push_back(r.code != RES_OK ? r.code : RES_FAIL);
          else if (entry.crcDefined == 0)
            s.members.push_back(r.code);
          else if (entry.hasData == 0)
            s.members.push_back(RES_FAIL);
          else
            s.members.push_back(verdicts[k] == MemberVerdict::intact ? RES_OK : RES_FAIL);
        }
      } else {
        s.comparable = r.decodeCode != RES_NO_MEMORY && r.decodeCode != RES_UNSUPPORTED;
        const uint64_t reach = std::min<uint64_t>(r.valid, membersEnd(index, r.block));
        if (r.data != nullptr) s.bytes.assign(r.data, r.data + reach);
        uint64_t offset = 0;
        for (uint32_t f = first; f < end; ++f) {
          s.members.push_back(memberCheck(index, r, f, offset));
          offset += fileSize64(index.catalogue.files[f]);
        }
      }
      s.code = r.code;
      s.decodeCode = r.decodeCode;
      s.valid = r.valid;
      seen.push_back(std::move(s));
      reader.release(r);
    }
  }
  FUZZ_ASSERT(alloc.liveBlocks() == 0, "the reader left memory alive");
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr uint64_t budgets[4] = {1, 100, 4096, 70000};
  const uint8_t mode = data[0];
  std::vector<uint8_t> archive(data + 1, data + size);
  if (mode & 1) tools::recomputeArchiveCrcs(archive);
  buildCrcTable();

  test::TrackingAllocator mainAlloc;
  test::TrackingAllocator tempAlloc;
  fuzz::capForFuzzing(mainAlloc);
  fuzz::capForFuzzing(tempAlloc);
  ArchiveIndex index;
  archiveIndexReset(index);
  test::MemoryInStream stream(archive, 4096);
  uint64_t* distances = nullptr;
  {
    MetadataCollector collector(mainAlloc);
    if (openArchive(stream, index, mainAlloc, tempAlloc, &collector, SizeView::FULL_64) !=
        RES_OK) {
      archiveIndexRelease(index, mainAlloc);
      return 0;
    }
    if ((mode & 2) != 0 &&
        readBlockMaxDistances(collector, index.catalogue, distances, mainAlloc) != RES_OK)
      distances = nullptr;
  }
  uint64_t total = 0;
  for (uint32_t b = 0; b < index.catalogue.blockCount; ++b)
    total += blockOutputSize64(index.catalogue.blocks[b]);
  if (total <= (8u << 20)) {
    const std::vector<Seen> whole = readAll(index, archive, 1, UINT64_MAX, distances);
    const uint64_t budget = budgets[(mode >> 2) & 3];
    for (const uint32_t threads : {1u, 3u}) {
      const std::vector<Seen> streamed = readAll(index, archive, threads, budget, distances);
      FUZZ_ASSERT(streamed.size() == whole.size(), "a different number of blocks");
      for (size_t i = 0; i < whole.size() && i < streamed.size(); ++i) {
        if (whole[i].comparable)
          FUZZ_ASSERT(whole[i] == streamed[i], "a streamed block differs from the whole one");
      }
    }
  }
  mainAlloc.free(distances);
  archiveIndexRelease(index, mainAlloc);
  return 0;
}
