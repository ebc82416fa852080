// file_history_test.cpp: the far histories on disk.
//
// Guards against: a temporary file left behind in its folder, bytes read
// back from the wrong place, a read of bytes never kept that succeeds, and
// an output-file history that ignores its offset.
#include "stream/file_history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "support/scratch_dir.h"

namespace ykdec {
namespace {

using test::ScratchDir;

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

TEST(TempFileHistory, KeepsInOrderAndLeavesNothingBehind) {
  ScratchDir dir;
  const std::vector<uint8_t> bytes = pattern(100000);
  {
    TempFileHistory history;
    ASSERT_EQ(history.open(dir.path().c_str()), RES_OK);
    EXPECT_TRUE(test::listDirectory(dir.path()).empty()) << "the file has a name";
    ASSERT_EQ(history.keep(bytes.data(), 60000), RES_OK);
    ASSERT_EQ(history.keep(bytes.data() + 60000, 40000), RES_OK);
    std::vector<uint8_t> back(5000);
    for (uint64_t pos : {0u, 59000u, 95000u}) {
      ASSERT_EQ(history.read(pos, back.data(), 5000), RES_OK);
      EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + static_cast<long>(pos)));
    }
    EXPECT_EQ(history.read(95001, back.data(), 5000), RES_FAIL);
    EXPECT_EQ(history.read(200000, back.data(), 1), RES_FAIL);
  }
  EXPECT_TRUE(test::listDirectory(dir.path()).empty());

  TempFileHistory unopened;
  uint8_t byte = 0;
  EXPECT_EQ(unopened.keep(&byte, 1), RES_FAIL);
  EXPECT_EQ(unopened.read(0, &byte, 1), RES_FAIL);
  TempFileHistory nowhere;
  EXPECT_EQ(nowhere.open((dir.path() / "missing").c_str()), RES_FAIL);
}

TEST(OutputFileHistory, ReadsTheOutputAtItsOffset) {
  ScratchDir dir;
  const std::vector<uint8_t> bytes = pattern(3000);
  dir.write("out", bytes);
  const int fd = ::open((dir.path() / "out").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  OutputFileHistory history(fd, 1000);
  EXPECT_EQ(history.keep(bytes.data(), 16), RES_OK);
  std::vector<uint8_t> back(100);
  ASSERT_EQ(history.read(500, back.data(), 100), RES_OK);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 1500));
  EXPECT_EQ(history.read(1950, back.data(), 100), RES_FAIL);  // past the file's end
  ::close(fd);
}

}  // namespace
}  // namespace ykdec
