// member_check_test.cpp: MemberCheckSink's split of a streamed block into
// members and its verdicts, alone and behind decodeBlockStream.
//
// Guards against: a member's bytes handed on under another member's index,
// a verdict given before the member's last byte or after the next member's
// first, members of size 0 skipped, a wrong CRC reported intact, a block
// verdict that misses a short output or a wrong block CRC, and a damaged
// stream whose bad bytes reach a member reported intact.
#include "stream/member_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/block_fixture.h"
#include "crc/crc32.h"
#include "stream/file_history.h"
#include "support/memory_in_stream.h"
#include "support/reference_crc.h"
#include "support/test_allocators.h"

namespace ykdec {
namespace {

using test::BlockFixture;
using test::MemoryInStream;
using test::RCM;
using test::RCM_PROPS_93;
using test::rcmStream;
using test::referenceCrc32;
using test::sampleText;
using test::TrackingAllocator;

class MemberCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() { buildCrcTable(); }
};

// Records every call as a line: "b<index>:<size>" or "e<index>:<verdict>".
class RecordingReceiver final : public MemberReceiver {
 public:
  ResultCode memberBytes(uint32_t index, const uint8_t* data, uint32_t size) override {
    EXPECT_GT(size, 0u);
    if (bytes.size() <= index) bytes.resize(index + 1);
    bytes[index].insert(bytes[index].end(), data, data + size);
    if (events.empty() || events.back() != "b" + std::to_string(index))
      events.push_back("b" + std::to_string(index));
    return RES_OK;
  }
  ResultCode memberEnd(uint32_t index, MemberVerdict verdict) override {
    if (index == failAtEnd) return ResultCode{44};
    events.push_back("e" + std::to_string(index) + ":" + std::to_string(static_cast<int>(verdict)));
    if (bytes.size() <= index) bytes.resize(index + 1);
    verdicts.push_back(verdict);
    return RES_OK;
  }
  std::vector<std::string> events;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<MemberVerdict> verdicts;
  uint32_t failAtEnd = UINT32_MAX;
};

FileEntry member(uint32_t size, const std::vector<uint8_t>& data, uint64_t offset,
                 bool withCrc = true, bool wrongCrc = false) {
  FileEntry f{};
  f.size = size;
  f.hasData = 1;
  f.crcDefined = withCrc ? 1 : 0;
  f.crc = referenceCrc32(data.data() + offset, size) ^ (wrongCrc ? 1u : 0u);
  return f;
}

TEST_F(MemberCheck, SplitsAtBoundariesAndGivesEachVerdictInItsPlace) {
  const std::vector<uint8_t> data = sampleText(1100);
  // 0 | 5 | 0 | 1000 (wrong CRC) | 3 (no CRC) | 0, then 92 bytes of no member.
  const std::vector<FileEntry> members = {
      member(0, data, 0),           member(5, data, 0),
      member(0, data, 5),           member(1000, data, 5, true, true),
      member(3, data, 1005, false), member(0, data, 1008)};
  const std::vector<std::string> expected = {"e0:0", "b1", "e1:0", "e2:0", "b3",
                                             "e3:1", "b4", "e4:2", "e5:0"};
  for (uint32_t piece : {1u, 7u, 4096u}) {
    SCOPED_TRACE(piece);
    Block block{};
    block.crcDefined = 1;
    block.crc = referenceCrc32(data.data(), data.size());
    RecordingReceiver receiver;
    MemberCheckSink sink(members.data(), static_cast<uint32_t>(members.size()), block, receiver);
    for (size_t at = 0; at < data.size(); at += piece)
      ASSERT_EQ(sink.put(data.data() + at,
                         static_cast<uint32_t>(std::min<size_t>(piece, data.size() - at))),
                RES_OK);
    EXPECT_EQ(sink.finish(data.size()), RES_OK);
    EXPECT_EQ(receiver.events, expected);
    ASSERT_EQ(receiver.bytes.size(), members.size());
    EXPECT_EQ(receiver.bytes[1], std::vector<uint8_t>(data.begin(), data.begin() + 5));
    EXPECT_EQ(receiver.bytes[3], std::vector<uint8_t>(data.begin() + 5, data.begin() + 1005));
    EXPECT_EQ(sink.membersDone(), members.size());
  }
}

TEST_F(MemberCheck, BlockVerdict) {
  const std::vector<uint8_t> data = sampleText(300);
  const std::vector<FileEntry> members = {member(100, data, 0), member(200, data, 100)};
  struct Case {
    const char* name;
    size_t given;  // output bytes put
    bool blockCrc, wrongBlockCrc;
    ResultCode rc;
    size_t verdicts;
  };
  for (const Case& c : {Case{"whole, no block CRC", 300, false, false, RES_OK, 2},
                        Case{"whole, block CRC", 300, true, false, RES_OK, 2},
                        Case{"wrong block CRC", 300, true, true, RES_FAIL, 2},
                        Case{"short", 250, false, false, RES_FAIL, 1},
                        Case{"long", 300, false, false, RES_FAIL, 2}}) {
    SCOPED_TRACE(c.name);
    Block block{};
    block.crcDefined = c.blockCrc ? 1 : 0;
    block.crc = referenceCrc32(data.data(), c.given) ^ (c.wrongBlockCrc ? 1u : 0u);
    RecordingReceiver receiver;
    MemberCheckSink sink(members.data(), 2, block, receiver);
    ASSERT_EQ(sink.put(data.data(), static_cast<uint32_t>(c.given)), RES_OK);
    const uint64_t outSize = std::string(c.name) == "long" ? 299 : 300;
    EXPECT_EQ(sink.finish(outSize), c.rc);
    EXPECT_EQ(receiver.verdicts.size(), c.verdicts);
  }
  // The receiver's failure goes up unchanged.
  Block block{};
  RecordingReceiver receiver;
  receiver.failAtEnd = 1;
  MemberCheckSink sink(members.data(), 2, block, receiver);
  EXPECT_EQ(sink.put(data.data(), 300), ResultCode{44});
}

// The whole chain as a reader would use it: a block decoded with a window
// far smaller than its matches' distances, against a far history on disk,
// its members checked as they stream; after damage no wrong byte is vouched
// for.
TEST_F(MemberCheck, StreamedBlockWithAFarHistoryOnDisk) {
  std::vector<uint8_t> data = sampleText(150000);
  const std::vector<uint8_t> head(data.begin(), data.begin() + 30000);
  data.insert(data.end(), head.begin(), head.end());  // a repeat from 150,000 bytes back
  const std::vector<uint8_t> packed = rcmStream(data);
  std::vector<FileEntry> members;
  for (uint64_t at = 0; at < data.size(); at += 9000)
    members.push_back(
        member(static_cast<uint32_t>(std::min<uint64_t>(9000, data.size() - at)), data, at));
  BlockFixture f(RCM, RCM_PROPS_93);
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    std::vector<uint8_t> bytes = packed;
    if (damaged) bytes[bytes.size() * 2 / 3] ^= 0x04;
    const uint32_t sizes[1] = {static_cast<uint32_t>(bytes.size())};
    MemoryInStream stream(bytes);
    TempFileHistory far;
    ASSERT_EQ(far.open(), RES_OK);
    RecordingReceiver receiver;
    MemberCheckSink sink(members.data(), static_cast<uint32_t>(members.size()), f.block, receiver);
    TrackingAllocator alloc;
    uint64_t produced = 0;
    const ResultCode rc = decodeBlockStream(sizes, f.block, stream, data.size(), sink,
                                            {4096, 4096, &far}, produced, alloc);
    if (!damaged) {
      ASSERT_EQ(rc, RES_OK);
      EXPECT_EQ(sink.finish(produced), RES_OK);
      EXPECT_EQ(receiver.verdicts,
                std::vector<MemberVerdict>(members.size(), MemberVerdict::intact));
    }
    uint64_t at = 0;
    for (size_t i = 0; i < receiver.verdicts.size(); ++i) {
      const bool right =
          receiver.bytes[i] ==
          std::vector<uint8_t>(data.begin() + at, data.begin() + at + members[i].size);
      EXPECT_EQ(receiver.verdicts[i] == MemberVerdict::intact, right) << "member " << i;
      at += members[i].size;
    }
    if (damaged) {
      EXPECT_LT(
          std::count(receiver.verdicts.begin(), receiver.verdicts.end(), MemberVerdict::intact),
          static_cast<std::ptrdiff_t>(members.size()));
    }
  }
}

}  // namespace
}  // namespace ykdec
