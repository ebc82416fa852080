// yk_create_race_test.cpp: files that change between yk create's walk and the moment their
// block is read. The archive must hold what the walk listed or nothing of it: never the
// bytes of a file that a link or a rename put in its place.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "created_archive.h"

namespace ykdec {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::hasTemporaryFile;
using test::Listed;
using test::noisyText;
using test::readArchive;
using test::ToolRun;
using test::YkCreateTest;

TEST_F(YkCreateTest, FilesThatChangeAfterTheWalkAreStoredAsListedOrSkipped) {
  // With one packing thread the block of the small files is gathered only once the first
  // big block is packed, well after the temporary file appears at the end of the walk.
  dir_.write("tree/a1.big", noisyText(6u << 20, 1));
  dir_.write("tree/a2.big", noisyText(6u << 20, 2));
  dir_.write("secret", "the bytes of someone else");
  dir_.write("other", "another file");
  struct Row {
    const char* name;
    const char* before;
    std::function<void(const fs::path&)> change;
    const char* line;  // what yk says about it
    bool stored;       // with its listed bytes
  };
  const std::vector<Row> rows{
      {"z1.log", "line 1\n",
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << "line 2\n"; },
       "yk: tree/z1.log: grew while it was read; its first 7 bytes are stored (its size when "
       "listed)",
       true},
      {"z2.txt", "seventeen bytes..", [](const fs::path& p) { fs::resize_file(p, 4); },
       "yk: tree/z2.txt: skipped: changed its size while it was being read", false},
      {"z3.txt", "plain",
       [this](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(dir_ / "secret", p);
       },
       "yk: tree/z3.txt: skipped: became a symbolic link after it was listed", false},
      {"z4.txt", "first", [this](const fs::path& p) { fs::rename(dir_ / "other", p); },
       "yk: tree/z4.txt: skipped: was replaced by another file after it was listed", false},
  };
  for (const Row& row : rows) dir_.write(std::string("tree/") + row.name, row.before);

  const pid_t pid = dir_.spawn("yk", {"create", "-T", "1", "--level=1", "out.yk", "tree"});
  bool seen = false;
  for (int i = 0; i < 20000 && !seen; ++i) {
    seen = hasTemporaryFile(dir_.list());
    if (!seen) ::usleep(500);
  }
  ASSERT_TRUE(seen);
  for (const Row& row : rows) row.change(dir_ / "tree" / row.name);
  const ToolRun run = dir_.wait(pid);

  EXPECT_EQ(run.status, 1) << run.err;
  std::string expected;
  for (const Row& row : rows) expected += std::string(row.line) + "\n";
  EXPECT_EQ(run.err, expected);
  std::vector<Listed> stored;
  for (const Listed& entry : readArchive(dir_ / "out.yk").entries) {
    EXPECT_FALSE(contains(entry.bytes, "someone else")) << entry.name;
    if (entry.name.rfind("tree/z", 0) == 0) stored.push_back(entry);
  }
  EXPECT_EQ(stored, (std::vector<Listed>{{"tree/z1.log", false, "line 1\n"}}));
  EXPECT_EQ(dir_.run("YkDec", {"t", "out.yk"}).status, 0);
}

}  // namespace
}  // namespace ykdec
