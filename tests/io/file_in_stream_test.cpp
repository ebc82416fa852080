// file_in_stream_test.cpp: the read and seek contract of FileInStream, which
// every reader of the archive relies on: pieces of at most 4096 bytes, short
// counts at the end of the file, and seek limits.
#include "io/file_in_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace ykdec {
namespace {

class FileInStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    for (uint32_t i = 0; i < kSize; ++i) bytes_.push_back(static_cast<uint8_t>(i * 7 + 3));
    ASSERT_EQ(std::fwrite(bytes_.data(), 1, bytes_.size(), file_), bytes_.size());
    std::rewind(file_);
  }
  void TearDown() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  static constexpr uint32_t kSize = 10000;
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> bytes_;
};

TEST_F(FileInStreamTest, ReadsAtMostOneChunkAndThenWhatIsLeft) {
  FileInStream stream(file_);
  std::vector<uint8_t> seen;
  const uint32_t expected[] = {4096, 4096, 1808, 0, 0};
  for (uint32_t want : expected) {
    const uint8_t* buf = nullptr;
    uint32_t got = 12345;
    ASSERT_EQ(stream.read(&buf, 100000, &got), RES_OK);
    EXPECT_EQ(got, want);
    EXPECT_EQ(buf, stream.readBuffer);
    seen.insert(seen.end(), buf, buf + got);
  }
  EXPECT_EQ(seen, bytes_);
}

TEST_F(FileInStreamTest, ZeroByteReadAndAbsentCount) {
  FileInStream stream(file_);
  const uint8_t* buf = nullptr;
  uint32_t got = 99;
  ASSERT_EQ(stream.read(&buf, 0, &got), RES_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(stream.read(&buf, 10, nullptr), RES_OK);  // count not stored
  ASSERT_EQ(stream.read(&buf, 1, &got), RES_OK);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buf[0], bytes_[10]);
}

TEST_F(FileInStreamTest, SeekLimits) {
  FileInStream stream(file_);
  EXPECT_EQ(stream.seek(0x80000000u), RES_FAIL);
  EXPECT_EQ(stream.seek(0xFFFFFFFFu), RES_FAIL);
  const uint8_t* buf = nullptr;
  uint32_t got = 99;
  ASSERT_EQ(stream.seek(kSize + 100), RES_OK);  // past the end is allowed
  ASSERT_EQ(stream.read(&buf, 10, &got), RES_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(stream.seek(kSize - 3), RES_OK);
  ASSERT_EQ(stream.read(&buf, 10, &got), RES_OK);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(buf[2], bytes_[kSize - 1]);
}

}  // namespace
}  // namespace ykdec
