// Opening: exact stream reads, the signature header, plain and packed headers,
// and the promise that a failed open leaves nothing behind.
#include "archive/archive_open.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crc/crc32.h"
#include "encoder/rcm_encoder.h"
#include "io/file_in_stream.h"
#include "support/archive_fixture.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"
#include "writer/header_builder.h"

namespace ykdec {
namespace {

using test::MemoryInStream;
using tools::HeaderBuilder;
namespace fmt = tools::format;

// The tests rely on the order: index 1 is docs/a.txt and index 2 the file of 300 bytes. The folder
// and the empty file have no data, so three of the five entries are stored in blocks.
std::vector<tools::WriterEntry> sampleEntries() {
  return {tools::dirEntry("docs"), tools::fileEntry("docs/a.txt", "alpha alpha alpha"),
          tools::fileEntry("b.bin", std::vector<uint8_t>(300, 0x5A)),
          tools::fileEntry("empty", std::vector<uint8_t>{}), tools::fileEntry("c", "c")};
}

std::vector<uint8_t> sampleArchive(tools::TestWriterOptions options = {}) {
  return tools::writeArchive(sampleEntries(), options);
}

// The fixture is gone when this returns, so only the result code can be checked. Tests that look
// at the index keep a fixture of their own.
ResultCode openBytes(const std::vector<uint8_t>& bytes) {
  return test::ArchiveFixture(bytes).opened;
}

// The fields of the index that a reader of the archive sees.
std::string describe(const ArchiveIndex& index) {
  // Two openings are compared as one string, so a difference shows up in the failure message as
  // readable text. The data start is part of it: archives whose blocks begin at different places
  // do not compare equal.
  std::string out = "files " + std::to_string(index.catalogue.fileCount) + " blocks " +
                    std::to_string(index.catalogue.blockCount) + " data " +
                    std::to_string(index.dataStart) + "\n";
  // With no files the loop body never runs, which matters because `fileBlock` is null for an empty
  // catalogue.
  for (uint32_t f = 0; f < index.catalogue.fileCount; ++f) {
    const FileEntry& e = index.catalogue.files[f];
    // A missing name and an undefined CRC get their own marks, so that a null pointer is not read
    // and a meaningless CRC value cannot make two indexes differ.
    out += std::string(e.name ? e.name : "<none>") + " size " + std::to_string(e.size) +
           " dir " + std::to_string(e.isDir) + " crc " +
           (e.crcDefined ? std::to_string(e.crc) : "-") + " block " +
           std::to_string(index.fileBlock[f]) + "\n";
  }
  return out;
}

// A stream that hands out more bytes than it was asked for.
class GenerousStream final : public InStream {
 public:
  // A request for 4 bytes is answered with a count of 5. The 64-byte buffer is larger than that,
  // so the count is wrong for the request but still describes memory that exists.
  ResultCode read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) override {
    *buf = bytes;
    *got = maxSize + 1;
    return RES_OK;
  }
  ResultCode seek(uint32_t) override { return RES_OK; }
  uint8_t bytes[64] = {};
};

TEST(StreamReadTest, ExactCountsAcrossPiecesAndLittleEndianNumbers) {
  // The 13 bytes are 4 + 8 + 1, so the two numbers and the single byte use the stream up exactly
  // and the final read finds it at its end.
  MemoryInStream stream({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 3);
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  uint8_t last = 0;
  // A read of nothing must accept a null destination and leave the stream alone, which the read
  // count of 0 confirms.
  ASSERT_EQ(streamReadExact(stream, nullptr, 0), RES_OK);
  EXPECT_EQ(stream.readCount(), 0u);
  ASSERT_EQ(streamReadUInt32(stream, u32), RES_OK);
  ASSERT_EQ(streamReadUInt64(stream, u64), RES_OK);
  ASSERT_EQ(streamReadExact(stream, &last, 1), RES_OK);
  // The first byte of the stream is the lowest: 1, 2, 3, 4 give 0x04030201, and the 64-bit number
  // goes on from byte 5.
  EXPECT_EQ(u32, 0x04030201u);
  EXPECT_EQ(u64, 0x0C0B0A0908070605u);
  EXPECT_EQ(last, 13);
  EXPECT_EQ(streamReadExact(stream, &last, 1), RES_FAIL);  // the stream has ended
}

TEST(StreamReadTest, RefusesOverlongPiecesAndPassesReadErrorsOn) {
  GenerousStream generous;
  uint8_t dest[8];
  EXPECT_EQ(streamReadExact(generous, dest, 4), RES_FAIL);

  MemoryInStream failing({1, 2, 3, 4, 5, 6, 7, 8}, 2);
  // The code differs from the RES_FAIL given for overlong pieces and ended streams, so the check
  // shows that the stream's own error comes back unchanged.
  failing.failReadsAfter(1, RES_CORRUPT_DATA);
  EXPECT_EQ(streamReadExact(failing, dest, 4), RES_CORRUPT_DATA);
}

TEST(OpenArchiveTest, OpensWriterArchivesOfEveryLayout) {
  tools::TestWriterOptions copyPerFile;
  copyPerFile.method = tools::WriterMethod::copy;
  copyPerFile.layout = tools::BlockLayout::blockPerFile;
  // The default options and one Copy block per file store the data differently, yet the catalogue
  // must come out the same.
  for (const auto& options : {tools::TestWriterOptions{}, copyPerFile}) {
    test::ArchiveFixture open(sampleArchive(options));
    ASSERT_EQ(open.opened, RES_OK);
    EXPECT_EQ(open.index.headerEnd, SIGNATURE_HEADER_SIZE);
    ASSERT_EQ(open.index.catalogue.fileCount, 5u);
    EXPECT_STREQ(open.index.catalogue.files[1].name, "docs/a.txt");
    EXPECT_EQ(open.index.catalogue.files[2].size, 300u);
  }
}

TEST(OpenArchiveTest, SignatureHeaderFaults) {
  const std::vector<uint8_t> good = sampleArchive();
  // Each call changes a fresh copy of the good archive, so no case carries another's damage.
  auto withByte = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ResultCode expected;
  };
  // Two kinds of failure are kept apart: a stream that ends too early gives RES_FAIL, bytes that
  // are present but wrong give RES_BAD_ARCHIVE. The six-byte case fixes the order of the checks,
  // since its signature must be refused before the missing rest of the header is asked for.
  const std::vector<Case> cases = {
      {"empty file", {}, RES_FAIL},
      {"five bytes of signature", {good.begin(), good.begin() + 5}, RES_FAIL},
      {"signature and version, then the end", {good.begin(), good.begin() + 20}, RES_FAIL},
      {"first byte differs", withByte(0, 'y'), RES_BAD_ARCHIVE},
      {"last signature byte differs", withByte(5, 0x1D), RES_BAD_ARCHIVE},
      {"six bytes, wrong signature", {'Y', 'k', 0, 0, 0, 0}, RES_BAD_ARCHIVE},
      {"version 1", withByte(6, 1), RES_BAD_ARCHIVE},
      {"stored CRC differs", withByte(8, good[8] ^ 0x01), RES_BAD_ARCHIVE},
  };
  for (const Case& c : cases) EXPECT_EQ(openBytes(c.bytes), c.expected) << c.what;

  // These 20 bytes follow the stored CRC and hold the header's offset, size and CRC. One bit is
  // flipped in each in turn, and the stored CRC is left as it was, so it no longer fits.
  for (size_t at = 12; at < 32; ++at) {
    EXPECT_EQ(openBytes(withByte(at, good[at] ^ 0x40)), RES_BAD_ARCHIVE) << "byte " << at;
  }
}

TEST(OpenArchiveTest, AnyMinorVersionIsAccepted) {
  // The lowest, a middle and the highest value of the byte. The major version is treated
  // differently: 1 is already refused in SignatureHeaderFaults.
  for (const uint8_t minor : {0, 4, 255}) {
    tools::TestWriterOptions options;
    options.versionMinor = minor;
    // A uint8_t would be printed as a character, hence the conversion to int.
    EXPECT_EQ(openBytes(sampleArchive(options)), RES_OK) << int{minor};
  }
}

TEST(OpenArchiveTest, EmptyCatalogueOpensWhateverItsOffset) {
  // A catalogue size of 0 means there is no header to fetch, so the offset must not be used at
  // all. The largest value would overflow if 32 were added to it, and the seek count of 0 shows
  // that no position was tried.
  for (const uint64_t offset : {uint64_t{0}, uint64_t{12345}, ~uint64_t{0}}) {
    test::ArchiveFixture open(tools::signatureHeader(offset, 0, 0));
    EXPECT_EQ(open.opened, RES_OK);
    EXPECT_EQ(open.index.catalogue.fileCount, 0u);
    EXPECT_EQ(open.index.fileBlock, nullptr);
    EXPECT_EQ(open.stream.seekCount(), 0u);
  }
}

TEST(OpenArchiveTest, HeaderFaults) {
  const std::vector<uint8_t> good = sampleArchive();
  // The header lies at the end of the archive, so a byte 20 from the end belongs to it, and
  // dropping the last byte cuts it short.
  const size_t headerStart = good.size() - 20;  // inside the files section

  std::vector<uint8_t> flipped = good;
  flipped[headerStart] ^= 0x10;
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ResultCode expected;
  };
  // The wrapped headers reach the parser, as the last case shows by opening. In {0x80} the first
  // byte of the ID announces a second one, which the header does not have.
  const std::vector<Case> cases = {
      {"header byte changed", flipped, RES_BAD_ARCHIVE},
      {"header shorter than announced", truncated, RES_FAIL},
      {"first ID is ID_END", tools::wrapHeader({0x00}), RES_BAD_ARCHIVE},
      {"first ID unknown", tools::wrapHeader({0x03, 0x00}), RES_BAD_ARCHIVE},
      {"first ID cut short", tools::wrapHeader({0x80}), RES_BAD_ARCHIVE},
      {"plain header of no entries", tools::wrapHeader({0x01, 0x00}), RES_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(openBytes(c.bytes), c.expected) << c.what;
}

// The size is 10 here because a size of 0 would open without looking at the offset. The sum is
// 0x80000010.
TEST(OpenArchiveTest, SeekBeyondTheStreamsRangeFails) {
  // 32 + 0x7FFFFFF0 lies at 2^31 or more, which the stream cannot reach.
  EXPECT_EQ(openBytes(tools::signatureHeader(0x7FFFFFF0u, 10, 0)), RES_FAIL);
}

// An outer header announcing packed headers: one block per entry of
// `outSizes`, each a Copy coder fed by the packed stream of the same index
// (`packedSizes`), with the given block CRCs (absent: no CRC list).
std::vector<uint8_t> packedAnnouncement(const std::vector<uint64_t>& packedSizes,
                                        const std::vector<uint64_t>& outSizes,
                                        const std::vector<bool>& crcDefined = {},
                                        const std::vector<uint32_t>& crcs = {}) {
  HeaderBuilder h;
  h.id(fmt::ID_PACKED_HEADER);
  // An empty list leaves the whole section out, which is different from a section that announces
  // zero streams.
  if (!packedSizes.empty()) {
    // Offset 0 places the first packed stream directly behind the signature header.
    h.id(fmt::ID_PACK_INFO).number(0).number(packedSizes.size()).id(fmt::ID_SIZE);
    for (const uint64_t size : packedSizes) h.number(size);
    h.id(fmt::ID_END);
  }
  h.id(fmt::ID_BLOCKS_INFO).id(fmt::ID_BLOCK).number(outSizes.size()).byte(0);
  // One coder per block. Its flag byte 0x01 is just the ID length, with no stream counts and no
  // properties, and 0x00 is the Copy ID.
  for (size_t i = 0; i < outSizes.size(); ++i) h.number(1).byte(0x01).byte(0x00);
  h.id(fmt::ID_BLOCK_OUT_SIZES);
  for (const uint64_t size : outSizes) h.number(size);
  // An empty `crcDefined` writes no list, while {false} writes a list whose flag is 0. Both leave
  // the block without a known CRC, but a reader parses them along different paths.
  if (!crcDefined.empty()) h.id(fmt::ID_CRC).crcList(crcDefined, crcs);
  // The first ID_END closes the blocks section, the second the streams info.
  h.id(fmt::ID_END);
  h.id(fmt::ID_END);
  return h.take();
}

// Neither entry has data, so this header refers to no block and is valid in any archive it is
// placed in. The archive's bytes are dropped; the header is taken from the layout, as it was
// before any packing.
std::vector<uint8_t> plainHeaderOfSample() {
  tools::ArchiveLayout layout;
  tools::TestWriterOptions options;
  options.layout = tools::BlockLayout::solid;
  std::vector<tools::WriterEntry> entries = {tools::dirEntry("d"),
                                             tools::fileEntry("d/e", std::vector<uint8_t>{})};
  (void)tools::writeArchive(entries, options, &layout);
  return layout.plainHeader;
}

TEST(OpenArchiveTest, PackedHeaderEqualsThePlainOne) {
  tools::TestWriterOptions options;
  // The reference text comes from the archive with a plain header. EXPECT_EQ is needed inside the
  // lambda because ASSERT_EQ returns without a value, which does not compile where a string is
  // returned.
  const std::string plain = [&] {
    test::ArchiveFixture open(sampleArchive(options));
    EXPECT_EQ(open.opened, RES_OK);
    return describe(open.index);
  }();
  options.packedHeader = true;
  // Both methods run with and without a block CRC, four archives in all. Since the description
  // includes the data start, packing the header must not move the blocks either.
  for (const auto method : {tools::WriterMethod::copy, tools::WriterMethod::rcm}) {
    for (const bool crc : {true, false}) {
      options.headerMethod = method;
      options.headerBlockCrc = crc;
      test::ArchiveFixture open(sampleArchive(options));
      ASSERT_EQ(open.opened, RES_OK);
      EXPECT_EQ(describe(open.index), plain);
    }
  }
}

TEST(OpenArchiveTest, PackedHeaderFaults) {
  const std::vector<uint8_t> inner = plainHeaderOfSample();
  const uint64_t n = inner.size();
  const uint32_t crc = tools::writerCrc(inner);

  tools::RcmEncodeOptions rcmOptions;
  // With the marker the decoder can tell that the stream is over after `n` bytes, although the
  // block below promises n + 1.
  rcmOptions.endMarker = true;
  const std::vector<uint8_t> rcm = tools::rcmEncode(inner.data(), inner.size(), rcmOptions);
  const auto props = tools::rcmPropertyBytes(93, 0);
  // An RCM block whose stream ends with its end marker one byte before the
  // stated output size.
  HeaderBuilder early;
  // The coder byte 0x23 is 0x20 for "has properties" plus an ID length of 3. The three ID bytes
  // follow, then the property length 5, which has to equal `props.size()` or the rest of the
  // header would be read out of step.
  early.id(fmt::ID_PACKED_HEADER)
      .id(fmt::ID_PACK_INFO).number(0).number(1).id(fmt::ID_SIZE).number(rcm.size()).id(fmt::ID_END)
      .id(fmt::ID_BLOCKS_INFO).id(fmt::ID_BLOCK).number(1).byte(0)
      .number(1).byte(0x23).bytes({0x03, 0x01, 0x01}).number(5)
      .bytes(props.data(), props.size())
      .id(fmt::ID_BLOCK_OUT_SIZES).number(n + 1).id(fmt::ID_END)
      .id(fmt::ID_END);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ResultCode expected;
  };
  // The codes tell where opening stopped: RES_BAD_ARCHIVE for an announcement of the wrong shape
  // or a decoded header that does not start properly, RES_FAIL when the decoded bytes miss their
  // CRC or stated size, RES_CORRUPT_DATA when a Copy block's packed and output sizes disagree. The
  // first three cases open, which shows that the hand-made announcement itself is well formed.
  const std::vector<Case> cases = {
      {"Copy, CRC matches", tools::wrapHeader(packedAnnouncement({n}, {n}, {true}, {crc}), inner),
       RES_OK},
      {"Copy, CRC flag 0", tools::wrapHeader(packedAnnouncement({n}, {n}, {false}, {0}), inner),
       RES_OK},
      {"Copy, no CRC list", tools::wrapHeader(packedAnnouncement({n}, {n}), inner), RES_OK},
      {"Copy, CRC differs",
       tools::wrapHeader(packedAnnouncement({n}, {n}, {true}, {crc ^ 1}), inner), RES_FAIL},
      {"RCM, end marker before the output size", tools::wrapHeader(early.take(), rcm), RES_FAIL},
      {"two blocks", tools::wrapHeader(packedAnnouncement({n, n}, {n, n}), inner),
       RES_BAD_ARCHIVE},
      {"no block", tools::wrapHeader(packedAnnouncement({n}, {}), inner), RES_BAD_ARCHIVE},
      {"no packed-streams section", tools::wrapHeader(packedAnnouncement({}, {n}), inner),
       RES_BAD_ARCHIVE},
      {"Copy, packed size differs", tools::wrapHeader(packedAnnouncement({n - 1}, {n}), inner),
       RES_CORRUPT_DATA},
      {"decodes to ID_END", tools::wrapHeader(packedAnnouncement({1}, {1}), {0x00}),
       RES_BAD_ARCHIVE},
      {"decodes to nothing", tools::wrapHeader(packedAnnouncement({0}, {0}), {}),
       RES_BAD_ARCHIVE},
  };
  for (const Case& c : cases) EXPECT_EQ(openBytes(c.bytes), c.expected) << c.what;
}

TEST(OpenArchiveTest, PackedHeaderChainsEndAtTheDepthLimit) {
  tools::TestWriterOptions options;
  options.packedHeader = true;
  options.headerMethod = tools::WriterMethod::copy;
  // The limit itself must still open and one level more must not, so both sides of the boundary
  // are held.
  options.headerPackLevels = PACKED_HEADER_DEPTH_LIMIT;
  EXPECT_EQ(openBytes(sampleArchive(options)), RES_OK);
  options.headerPackLevels = PACKED_HEADER_DEPTH_LIMIT + 1;
  EXPECT_EQ(openBytes(sampleArchive(options)), RES_BAD_ARCHIVE);

  // A packed header whose packed stream is the header itself decodes to
  // itself at every level. Fixed-width numbers keep its size independent of
  // the size it states.
  auto selfHeader = [](uint64_t size) {
    HeaderBuilder h;
    h.id(fmt::ID_PACKED_HEADER)
        .id(fmt::ID_PACK_INFO).number(0).number(1).id(fmt::ID_SIZE).numberWidth(size, 2)
        .id(fmt::ID_END)
        .id(fmt::ID_BLOCKS_INFO).id(fmt::ID_BLOCK).number(1).byte(0).number(1).byte(0x01)
        .byte(0x00).id(fmt::ID_BLOCK_OUT_SIZES).numberWidth(size, 2).id(fmt::ID_END)
        .id(fmt::ID_END);
    return h.take();
  };
  // The inner call only measures the header; the outer one then states that measured size. This
  // works because the size field is two bytes wide for either value.
  const std::vector<uint8_t> loop = selfHeader(selfHeader(0).size());
  // If the stated size were off, the archive would be refused for that reason and the depth limit
  // would go untested.
  ASSERT_EQ(loop.size(), selfHeader(0).size());
  // With nothing in front of it the header sits at data offset 0, exactly where it says its packed
  // stream is. Each level therefore yields the same packed header again, and only the depth limit
  // ends the chain.
  EXPECT_EQ(openBytes(tools::wrapHeader(loop)), RES_BAD_ARCHIVE);
}

TEST(OpenArchiveTest, AllocationFailuresLeaveNothingBehind) {
  tools::TestWriterOptions options;
  options.packedHeader = true;
  options.layout = tools::BlockLayout::blockPerFile;
  const std::vector<uint8_t> bytes = sampleArchive(options);
  for (const bool failMain : {true, false}) {
    // Round k makes the k-th allocation of the chosen allocator fail. If opening needs three
    // allocations, rounds 1 to 3 expect RES_NO_MEMORY, and round 4 succeeds and ends the loop. No
    // count is written down, so the test follows the code when its number of allocations changes.
    for (uint64_t k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << failMain << " " << k);
      // A new fixture each round, so that neither allocation counts nor a partly built index carry
      // over.
      test::ArchiveFixture x;
      (failMain ? x.mainAlloc : x.tempAlloc).failAt(k);
      const ResultCode rc = x.open(bytes);
      const bool failed = failMain ? x.mainAlloc.failed() : x.tempAlloc.failed();
      // The allocator says whether its failure was reached, so a refused allocation that goes
      // unreported fails the test as well.
      EXPECT_EQ(rc, failed ? RES_NO_MEMORY : RES_OK);
      if (!failed) break;
    }
  }
}

// Passes reads through and records how many bytes each one delivered.
class RecordingStream final : public InStream {
 public:
  // Only a reference is kept, so the inner stream must outlive this one.
  explicit RecordingStream(InStream& inner) : inner(inner) {}
  ResultCode read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) override {
    const ResultCode rc = inner.read(buf, maxSize, got);
    // The count is recorded whatever the result code, so the inner stream has to set it on failure
    // too.
    pieces.push_back(*got);
    return rc;
  }
  ResultCode seek(uint32_t pos) override { return inner.seek(pos); }
  InStream& inner;
  std::vector<uint32_t> pieces;
};

TEST(OpenArchiveTest, FileStreamOpensLikeMemory) {
  // A header of more than two read pieces: many long names.
  std::vector<tools::WriterEntry> entries;
  // The names alone take 8420 bytes in UTF-16: 33 to 35 units and a terminating zero, 68 to 72
  // bytes each. That is above two pieces of 4096 and leaves room below three, 12288. Changing the
  // number or length of the names must keep the header between these bounds, which the assertions
  // on its size check.
  for (int i = 0; i < 120; ++i) {
    entries.push_back(tools::fileEntry("directory/with/a/long/name/file-" + std::to_string(i),
                                       std::to_string(i)));
  }
  tools::ArchiveLayout layout;
  const std::vector<uint8_t> bytes = tools::writeArchive(entries, tools::WriterOptions{}, &layout);
  ASSERT_GT(layout.catalogueSize, 2 * READ_CHUNK_SIZE);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  // Writing left the position at the end; the stream has to start at the archive's first byte.
  std::rewind(file);
  FileInStream fileStream(file);
  RecordingStream recorded(fileStream);
  MemoryInStream memoryStream(bytes);
  {
    // The inner scope ends both fixtures before the file under one of them is closed.
    test::ArchiveFixture fromFile(recorded);
    test::ArchiveFixture fromMemory(memoryStream);
    ASSERT_EQ(fromFile.opened, RES_OK);
    ASSERT_EQ(fromMemory.opened, RES_OK);
    EXPECT_EQ(describe(fromFile.index), describe(fromMemory.index));
  }
  // The header is asked for whole and arrives in pieces of at most 4096 bytes.
  const uint32_t size = static_cast<uint32_t>(layout.catalogueSize);
  // Two full pieces and the remainder, which is at least 1 byte because the size was checked to be
  // above two pieces.
  const std::vector<uint32_t> expected = {READ_CHUNK_SIZE, READ_CHUNK_SIZE,
                                          size - 2 * READ_CHUNK_SIZE};
  ASSERT_LE(size, 3 * READ_CHUNK_SIZE);
  // Without three recorded pieces, `end() - 3` below would point before the start of the vector.
  ASSERT_GE(recorded.pieces.size(), 3u);
  // Only the last three pieces are compared: the reads of the signature header come before them,
  // and the header is the last thing opening reads.
  EXPECT_EQ(std::vector<uint32_t>(recorded.pieces.end() - 3, recorded.pieces.end()), expected);
  std::fclose(file);
}

}  // namespace
}  // namespace ykdec
