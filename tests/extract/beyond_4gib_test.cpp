// beyond_4gib_test.cpp: an archive larger than 4 GiB, generated as it is read,
// through the library's readers of the whole 64-bit sizes (the C interface,
// the parallel reader) and through YkDec's reading of the low words.
//
// The archive: the signature header, the header right after it, and from
// data offset 4096 on two stored blocks. Block 0 holds "head" (16 bytes) and
// "big" (2^32 + 1000 bytes); block 1, which starts beyond 4 GiB, holds "far"
// (100 bytes). YkDec sees block 0 as 1016 bytes and "big" as 1000, and seeks
// for block 1 to the low word of its position, where other bytes lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/archive_open.h"
#include "capi/ykdec.h"
#include "extract/extract_file.h"
#include "extract/handmade_archive.h"
#include "io/allocator.h"
#include "parallel/block_reader.h"
#include "support/archive_fixture.h"
#include "support/generated_archive.h"
#include "writer/header_builder.h"

namespace ykdec {
namespace {

using test::CheckingSink;
using test::GeneratedArchive;
using test::GeneratedInStream;
namespace fmt = tools::format;

constexpr uint64_t DATA_START = 32 + 4096;
constexpr uint64_t HEAD_SIZE = 16;
constexpr uint64_t BIG_SIZE = (uint64_t{1} << 32) + 1000;
constexpr uint64_t BLOCK0_SIZE = HEAD_SIZE + BIG_SIZE;
constexpr uint64_t FAR_SIZE = 100;
constexpr uint64_t FAR_START = DATA_START + BLOCK0_SIZE;  // beyond 4 GiB

enum BlockCrc { NO_BLOCK_CRC, RIGHT_BLOCK_CRC, WRONG_BLOCK_CRC };

uint32_t headCrc() { return GeneratedArchive::patternCrc(DATA_START, HEAD_SIZE); }
uint32_t bigCrc() { return GeneratedArchive::patternCrc(DATA_START + HEAD_SIZE, BIG_SIZE); }
uint32_t farCrc() { return GeneratedArchive::patternCrc(FAR_START, FAR_SIZE); }

GeneratedArchive wideArchive(BlockCrc blockCrc) {
  tools::HeaderBuilder h;
  h.id(fmt::ID_HEADER).id(fmt::ID_MAIN_STREAMS);
  h.id(fmt::ID_PACK_INFO).number(DATA_START - 32).number(2);
  h.id(fmt::ID_SIZE).number(BLOCK0_SIZE).number(FAR_SIZE).id(fmt::ID_END);
  h.id(fmt::ID_BLOCKS_INFO).id(fmt::ID_BLOCK).number(2).byte(0);
  for (int b = 0; b < 2; ++b) h.number(1).byte(0x01).byte(0x00);  // one Copy coder each
  h.id(fmt::ID_BLOCK_OUT_SIZES).number(BLOCK0_SIZE).number(FAR_SIZE);
  uint32_t block0Crc = GeneratedArchive::patternCrc(DATA_START, BLOCK0_SIZE);
  if (blockCrc == WRONG_BLOCK_CRC) block0Crc ^= 1;
  h.id(fmt::ID_CRC).crcList({blockCrc != NO_BLOCK_CRC, true}, {block0Crc, farCrc()});
  h.id(fmt::ID_END);
  // Block 1's one member takes the block's CRC.
  h.id(fmt::ID_MEMBERS_INFO).id(fmt::ID_MEMBER_COUNTS).number(2).number(1);
  h.id(fmt::ID_SIZE).number(HEAD_SIZE).id(fmt::ID_CRC).crcList({headCrc(), bigCrc()});
  h.id(fmt::ID_END).id(fmt::ID_END);
  h.id(fmt::ID_FILES).number(3);
  tools::HeaderBuilder names;
  names.byte(0).name("head").name("big").name("far");
  h.property(fmt::ID_NAMES, names.data()).id(fmt::ID_END).id(fmt::ID_END);
  std::vector<uint8_t> header = h.take();

  GeneratedArchive archive(FAR_START + FAR_SIZE);
  archive.place(0, tools::signatureHeader(0, header.size(),
                                          tools::writerCrc(header.data(), header.size())));
  archive.place(32, std::move(header));
  return archive;
}

// The C interface's callbacks over a generated stream.
yk_io callbacksOver(GeneratedInStream& stream) {
  yk_io io{};
  io.user = &stream;
  io.read = [](void* user, void* dest, size_t size, size_t* got) {
    auto& s = *static_cast<GeneratedInStream*>(user);
    const uint8_t* piece = nullptr;
    uint32_t n = 0;
    if (s.read(&piece, static_cast<uint32_t>(size), &n) != RES_OK) return 1;
    if (n != 0) std::memcpy(dest, piece, n);
    *got = n;
    return 0;
  };
  io.seek = [](void* user, uint64_t position) {
    return static_cast<GeneratedInStream*>(user)->seek64(position) == RES_OK ? 0 : 1;
  };
  return io;
}

int checkInto(void* user, const void* data, size_t size) {
  static_cast<CheckingSink*>(user)->add(data, size);
  return 0;
}

TEST(Beyond4GiB, TheCInterfaceGivesWholeSizesAndBytesReadingTheBlockCrcOnce) {
#if defined(YKDEC_TEST_EMULATED_CPU)
  // More than 4 GiB through an emulated CPU takes minutes; the native builds run it.
  GTEST_SKIP() << "too slow under CPU emulation";
#endif
  const GeneratedArchive archive = wideArchive(RIGHT_BLOCK_CRC);
  GeneratedInStream stream(archive);
  const yk_io io = callbacksOver(stream);
  yk_archive* handle = nullptr;
  ASSERT_EQ(yk_open_callbacks(&io, nullptr, &handle), YK_OK);
  ASSERT_EQ(yk_entry_count(handle), 3u);

  struct Expected {
    uint64_t size;
    uint32_t crc;
  };
  const Expected expected[] = {{HEAD_SIZE, headCrc()}, {BIG_SIZE, bigCrc()}, {FAR_SIZE, farCrc()}};
  for (uint32_t i = 0; i < 3; ++i) {
    yk_entry_info info{};
    ASSERT_EQ(yk_entry(handle, i, &info), YK_OK);
    EXPECT_EQ(info.size, expected[i].size) << info.name;
    EXPECT_EQ(info.crc, expected[i].crc) << info.name;
    CheckingSink sink;
    ASSERT_EQ(yk_extract_to(handle, i, checkInto, &sink), YK_OK) << info.name;
    EXPECT_EQ(sink.length, expected[i].size) << info.name;
    EXPECT_EQ(sink.value(), expected[i].crc) << info.name;
  }
  // The block's CRC takes one read of block 0; "big" is read once to check
  // it and once to hand it over.
  EXPECT_LT(stream.bytesRead(), BLOCK0_SIZE + 2 * BIG_SIZE + (1u << 20));

  std::vector<uint8_t> far(FAR_SIZE);
  size_t got = 0;
  ASSERT_EQ(yk_extract(handle, 2, far.data(), far.size(), &got), YK_OK);
  EXPECT_EQ(got, FAR_SIZE);
  EXPECT_EQ(far[0], GeneratedArchive::patternAt(FAR_START));
  // A buffer smaller than "big" is refused before anything is read; a 32-bit size_t
  // cannot hold its size and says SIZE_MAX.
  EXPECT_EQ(yk_extract(handle, 1, far.data(), far.size(), &got), YK_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(uint64_t{got}, std::min<uint64_t>(BIG_SIZE, SIZE_MAX));
  yk_close(handle);
}

TEST(Beyond4GiB, ABlockCrcThatDiffersFailsEveryEntryOfTheBlock) {
#if defined(YKDEC_TEST_EMULATED_CPU)
  // More than 4 GiB through an emulated CPU takes minutes; the native builds run it.
  GTEST_SKIP() << "too slow under CPU emulation";
#endif
  const GeneratedArchive archive = wideArchive(WRONG_BLOCK_CRC);
  GeneratedInStream stream(archive);
  const yk_io io = callbacksOver(stream);
  yk_archive* handle = nullptr;
  ASSERT_EQ(yk_open_callbacks(&io, nullptr, &handle), YK_OK);
  CheckingSink sink;
  EXPECT_EQ(yk_extract_to(handle, 0, checkInto, &sink), YK_E_FAIL);
  EXPECT_EQ(sink.length, 0u);  // nothing before the check
  yk_error_info error{};
  EXPECT_EQ(yk_last_error(handle, &error), YK_E_FAIL);
  EXPECT_EQ(error.block, 0u);
  EXPECT_EQ(yk_test(handle, 2), YK_OK);  // the other block is sound
  yk_close(handle);
}

class GeneratedSource final : public StreamSource {
 public:
  explicit GeneratedSource(const GeneratedArchive& archive) : archive_(archive) {}
  InStream* openStream() override { return new GeneratedInStream(archive_); }
  void closeStream(InStream* stream) override { delete stream; }

 private:
  const GeneratedArchive& archive_;
};

TEST(Beyond4GiB, TheParallelReaderDecodesTheBlockBeyond4GiBAndRefusesTheOneItCannotHold) {
  const GeneratedArchive archive = wideArchive(RIGHT_BLOCK_CRC);
  GeneratedInStream stream(archive);
  test::ArchiveFixture opened(stream, {.view = SizeView::FULL_64, .oneAllocator = true});
  ASSERT_EQ(opened.opened, RES_OK);
  const ArchiveIndex& index = opened.index;
  EXPECT_EQ(packedStreamPosition64(index, 1, 0), FAR_START);

  GeneratedSource source(archive);
  ParallelBlockReader reader(index, source, opened.mainAlloc);
  ASSERT_EQ(reader.start(nullptr, BlockReaderSettings{2, 1u << 20}), RES_OK);
  BlockResult r{};
  ASSERT_TRUE(reader.next(r));
  EXPECT_EQ(r.block, 0u);
  EXPECT_EQ(r.code, RES_UNSUPPORTED);
  EXPECT_EQ(memberCheck(index, r, 1, HEAD_SIZE), RES_UNSUPPORTED);
  reader.release(r);
  ASSERT_TRUE(reader.next(r));
  EXPECT_EQ(r.block, 1u);
  EXPECT_EQ(r.code, RES_OK);
  ASSERT_EQ(r.outputSize, FAR_SIZE);
  EXPECT_EQ(memberCheck(index, r, 2, 0), RES_OK);
  CheckingSink sink;
  sink.add(r.data, r.outputSize);
  EXPECT_EQ(sink.value(), farCrc());
  reader.release(r);
  EXPECT_FALSE(reader.next(r));
  reader.stop();
}

// What extractFile gives for one entry, with a cache of its own.
struct Extracted {
  ResultCode code;
  std::vector<uint8_t> bytes;
};

Extracted extractOne(InStream& stream, const ArchiveIndex& index, uint32_t f) {
  HeapAllocator alloc;
  uint32_t cachedBlock = NO_BLOCK;
  uint8_t* blockBuffer = nullptr;
  uint32_t blockBufferSize = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  Extracted out;
  out.code = extractFile(stream, index, f, cachedBlock, blockBuffer, blockBufferSize, offset,
                         size, alloc, alloc);
  if (out.code == RES_OK) out.bytes.assign(blockBuffer + offset, blockBuffer + offset + size);
  alloc.free(blockBuffer);
  return out;
}

TEST(Beyond4GiB, YkDecReadsTheLowWordsOfSizesAndPositions) {
  for (const BlockCrc blockCrc : {NO_BLOCK_CRC, RIGHT_BLOCK_CRC}) {
    SCOPED_TRACE(blockCrc);
    const GeneratedArchive archive = wideArchive(blockCrc);
    GeneratedInStream stream(archive);
    test::ArchiveFixture narrow(stream, {.oneAllocator = true});
    ASSERT_EQ(narrow.opened, RES_OK);
    const ArchiveIndex& index = narrow.index;
    const Catalogue& cat = index.catalogue;
    EXPECT_EQ(cat.files[0].size, HEAD_SIZE);
    EXPECT_EQ(cat.files[1].size, 1000u);  // 2^32 + 1000
    EXPECT_EQ(cat.files[2].size, FAR_SIZE);
    EXPECT_EQ(blockOutputSize(cat.blocks[0]), 1016u);
    EXPECT_EQ(packedStreamPosition(index, 1, 0), static_cast<uint32_t>(FAR_START));

    // Block 0 is decoded as its first 1016 bytes: "head" lies in them, and
    // only the block's CRC over 4 GiB can tell that the rest is missing.
    const Extracted head = extractOne(stream, index, 0);
    if (blockCrc == NO_BLOCK_CRC) {
      ASSERT_EQ(head.code, RES_OK);
      CheckingSink sink;
      sink.add(head.bytes.data(), head.bytes.size());
      EXPECT_EQ(sink.value(), headCrc());
    } else {
      EXPECT_EQ(head.code, RES_FAIL);
    }
    EXPECT_EQ(extractOne(stream, index, 1).code, RES_FAIL);  // 1000 bytes, not its CRC
    // Block 1 is sought at the low word of its position, where block 0's
    // bytes lie.
    EXPECT_EQ(extractOne(stream, index, 2).code, RES_FAIL);
    EXPECT_EQ(stream.seeks().back(), static_cast<uint32_t>(FAR_START));

    // The same archive read with the whole sizes: block 0 is too large to
    // decode into memory, block 1 is found where it lies.
    GeneratedInStream wideStream(archive);
    test::ArchiveFixture wideOpen(wideStream, {.view = SizeView::FULL_64, .oneAllocator = true});
    ASSERT_EQ(wideOpen.opened, RES_OK);
    const ArchiveIndex& wide = wideOpen.index;
    EXPECT_EQ(fileSize64(wide.catalogue.files[1]), BIG_SIZE);
    EXPECT_EQ(blockOutputSize64(wide.catalogue.blocks[0]), BLOCK0_SIZE);
    EXPECT_EQ(extractOne(wideStream, wide, 1).code, RES_UNSUPPORTED);
    EXPECT_EQ(extractOne(wideStream, wide, 2).code, RES_OK);
    EXPECT_EQ(wideStream.seeks().back(), FAR_START);
  }
}

// Values that only the whole sizes show as broken: YkDec opens these
// archives (and would fail later, or read the low words), the library does
// not.
TEST(FullSizes, WhatWrapsIn64BitsIsABadArchiveForTheWholeSizes) {
  test::HandBlock members;  // listed members larger than the block
  members.packed.assign(100, 7);
  members.outSize = 100;
  members.memberSizes = {200, 0};
  members.names = {"a", "b"};
  test::HandBlock far;  // packed data beyond the largest file position
  far.packed.assign(10, 7);
  far.outSize = 10;
  far.packedSizeField = (uint64_t{1} << 63) + 10;
  far.memberSizes = {10};
  far.names = {"a"};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"members past their block", test::handArchive(members)},
      {"packed data past 2^63 - 1", test::handArchive(far)},
  };
  for (const Case& c : cases) {
    for (const SizeView view : {SizeView::LOW_32, SizeView::FULL_64}) {
      const ResultCode expected = view == SizeView::LOW_32 ? RES_OK : RES_BAD_ARCHIVE;
      EXPECT_EQ(test::ArchiveFixture(c.bytes, {.view = view, .oneAllocator = true}).opened,
                expected)
          << c.what;
    }
  }
  // A header announced as 2^32 bytes longer than it is: YkDec reads its
  // low word; the whole size is more than the library holds in memory.
  std::vector<uint8_t> longHeader = test::handArchive(members);
  const std::vector<uint8_t> header(longHeader.begin() + 32 + 100, longHeader.end());
  const std::vector<uint8_t> signature = tools::signatureHeader(
      100, header.size() + (uint64_t{1} << 32), tools::writerCrc(header.data(), header.size()));
  std::copy(signature.begin(), signature.end(), longHeader.begin());
  for (const SizeView view : {SizeView::LOW_32, SizeView::FULL_64}) {
    const ResultCode expected = view == SizeView::LOW_32 ? RES_OK : RES_UNSUPPORTED;
    EXPECT_EQ(test::ArchiveFixture(longHeader, {.view = view, .oneAllocator = true}).opened,
              expected);
  }
}

}  // namespace
}  // namespace ykdec
