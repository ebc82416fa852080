// yk_walk_links_test.cpp: what yk create's walk makes of owners and hard links, without a
// process: the owner of each entry from lstat (names, or numbers only), the later names of
// a file as hard links to its first, and their report when the first cannot be read.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "yk/create/input_walk.h"

namespace ykdec::tools::yk {
namespace {

namespace fs = std::filesystem;

TEST(WalkHardLinks, LaterNamesLinkToTheFirstInStoredOrder) {
  test::ScratchDir dir;
  dir.write("t/m", "linked bytes");
  fs::create_hard_link(dir / "t/m", dir / "t/a");  // first in stored order, made second
  fs::create_hard_link(dir / "t/m", dir / "t/z");
  dir.write("t/plain", "p");
  for (const bool metadata : {true, false}) {
    SCOPED_TRACE(metadata ? "with metadata" : "--no-metadata");
    Diagnostics diagnostics;
    WalkOptions options;
    options.metadata = metadata;
    const WalkResult walked = walkInputs({{dir.path().string(), "t"}}, options, diagnostics);
    ASSERT_EQ(walked.entries.size(), 5u);  // t, t/a, t/m, t/plain, t/z
    const std::vector<WriterEntry>& e = walked.entries;
    EXPECT_EQ(e[1].name, "t/a");
    EXPECT_FALSE(e[1].hardLinkTo.has_value());
    EXPECT_EQ(e[1].sourceSize, 12u);
    for (const size_t later : {2u, 4u}) {
      EXPECT_EQ(e[later].hardLinkTo, metadata ? std::optional<uint32_t>(1) : std::nullopt);
      EXPECT_EQ(e[later].sourceSize, metadata ? 0u : 12u);
      EXPECT_EQ(static_cast<bool>(e[later].open), !metadata);
    }
    EXPECT_FALSE(e[3].hardLinkTo.has_value());
    EXPECT_EQ(e[1].owner.has_value(), metadata);
  }
}

TEST(WalkHardLinks, NamesInTwoPathsLinkToTheFirstOfThemAll) {
  test::ScratchDir dir;
  dir.write("t/z", "linked bytes");
  dir.write("u/x", "x");
  fs::create_hard_link(dir / "t/z", dir / "u/a");
  Diagnostics diagnostics;
  // The later PATH sorts first, so the link runs against the order of the PATHs.
  const std::string at = dir.path().string();
  const WalkResult walked = walkInputs({{at, "u"}, {at, "t"}}, WalkOptions{}, diagnostics);
  ASSERT_EQ(walked.entries.size(), 5u);  // t, t/z, u, u/a, u/x
  const std::vector<WriterEntry>& e = walked.entries;
  EXPECT_EQ(e[1].name, "t/z");
  EXPECT_FALSE(e[1].hardLinkTo);
  EXPECT_EQ(e[3].name, "u/a");
  EXPECT_EQ(e[3].hardLinkTo, std::optional<uint32_t>(1));
  EXPECT_FALSE(e[4].hardLinkTo);
}

TEST(WalkHardLinks, AFirstNameThatCannotBeReadReportsItsLinksToo) {
  test::ScratchDir dir;
  dir.write("t/a", "bytes");
  fs::create_hard_link(dir / "t/a", dir / "t/b");
  Diagnostics diagnostics;
  const WalkResult walked = walkInputs({{dir.path().string(), "t"}}, WalkOptions{}, diagnostics);
  ASSERT_EQ(walked.entries.size(), 3u);
  fs::remove(dir / "t/a");
  // The writer asks for the file while its block is packed and reports the failure.
  std::string failure;
  EXPECT_EQ(walked.entries[1].open(failure), nullptr);
  ::testing::internal::CaptureStderr();
  reportUnreadFile(walked.entries, walked.entries[1], failure, diagnostics);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("t/a: skipped: vanished before it was read"), std::string::npos) << said;
  EXPECT_NE(said.find("t/b: skipped: a hard link to "), std::string::npos) << said;
  EXPECT_NE(said.find("t/a, which could not be read"), std::string::npos) << said;
}

TEST(WalkOwners, FromLstatWithNamesOrNumbersOnly) {
  test::ScratchDir dir;
  dir.write("t/f", "x");
  fs::create_symlink("f", dir / "t/l");
  const bool root = ::geteuid() == 0;
  // As root a link's own owner differs from its target's, which shows lstat at work.
  if (root) {
    ASSERT_EQ(::lchown((dir / "t/f").c_str(), 0, 0), 0);
    ASSERT_EQ(::lchown((dir / "t/l").c_str(), 4321, 4322), 0);
  }
  for (const bool numeric : {false, true}) {
    Diagnostics diagnostics;
    WalkOptions options;
    options.numericOwner = numeric;
    const WalkResult walked = walkInputs({{dir.path().string(), "t"}}, options, diagnostics);
    ASSERT_EQ(walked.entries.size(), 3u);
    const WriterEntry& file = walked.entries[1];
    const WriterEntry& link = walked.entries[2];
    ASSERT_TRUE(file.owner && link.owner);
    EXPECT_EQ(file.owner->uid, static_cast<uint32_t>(::geteuid()));
    if (root) {
      EXPECT_EQ(file.owner->user, numeric ? "" : "root");
      EXPECT_EQ(link.owner->uid, 4321u);
      EXPECT_EQ(link.owner->gid, 4322u);
      EXPECT_EQ(link.owner->user, "");  // an ID without a name
    }
    if (numeric) {
      EXPECT_EQ(file.owner->group, "");
    }
  }
}

}  // namespace
}  // namespace ykdec::tools::yk
