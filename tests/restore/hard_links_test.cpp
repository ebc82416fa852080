// Hard links are made only between names inside the folder, only to the file that was
// placed, and never through a symbolic link: a first name swapped for another file or a
// link, a link among the new name's parents, and what stands at the new name.
#include "restore/hard_links.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace ykdec {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link is described itself and not its target. A failure is recorded but
// does not stop the test, and the caller then gets a zeroed struct.
struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Each case identifies d/a as the placed file, lets meddle change the tree, and then asks for the
// link with the identity taken before the change. The result is judged by the status, by the inode
// at the new name and by the state of the outside directory.
TEST(HardLinks, MadeOnlyToThePlacedFileAndNeverThroughALink) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root, const fs::path& outside)> meddle;  // after identify
    const char* path;  // the new name
    bool overwrite;
    RestoreStatus status;
    bool linked;  // the new name is the placed file afterwards
  };
  const std::vector<Case> cases = {
      {"a free name", [](const fs::path&, const fs::path&) {}, "d/b", false, RESTORE_OK, true},
      {"missing parents are made", [](const fs::path&, const fs::path&) {}, "x/y/b", false,
       RESTORE_OK, true},
      {"the first name swapped for another file",
       [](const fs::path& root, const fs::path&) {
         fs::rename(root / "d/a", root / "d/kept");  // kept, so its inode is not reused
         test::writeFile(root / "d/a", "other");
       },
       "d/b", false, RESTORE_PATH_BLOCKED, false},
      {"the first name swapped for a link to the file outside",
       [](const fs::path& root, const fs::path& outside) {
         // The placed file lives on as d/kept, yet d/a now leads to the outside secret. Linking
         // whatever d/a resolves to would raise the link count of secret, which is checked to be
         // 1.
         fs::rename(root / "d/a", root / "d/kept");
         fs::create_symlink(outside / "secret", root / "d/a");
       },
       "d/b", false, RESTORE_PATH_BLOCKED, false},
      {"a link among the first name's parents",
       [](const fs::path& root, const fs::path& outside) {
         // Here d/a itself is not the link, its parent is. The new name is e/b and not d/b, so
         // that the swapped parent affects the first name only.
         fs::rename(root / "d", root / "moved");
         fs::create_symlink(outside, root / "d");
       },
       "e/b", false, RESTORE_PATH_BLOCKED, false},
      {"a link among the new name's parents",
       [](const fs::path& root, const fs::path& outside) { fs::create_symlink(outside, root / "up"); },
       "up/b", false, RESTORE_PATH_BLOCKED, false},
      {"something at the new name, kept",
       [](const fs::path& root, const fs::path&) { test::writeFile(root / "d/b", "old"); }, "d/b",
       false, RESTORE_EXISTS, false},
      {"something at the new name, replaced",
       [](const fs::path& root, const fs::path&) { test::writeFile(root / "d/b", "old"); }, "d/b",
       true, RESTORE_OK, true},
      {"a link at the new name, replaced, not followed",
       [](const fs::path& root, const fs::path& outside) {
         // Following this link would touch the outside secret. The case expects the link itself to
         // give way to a regular file with the placed inode.
         fs::create_symlink(outside / "secret", root / "d/b");
       },
       "d/b", true, RESTORE_OK, true},
      {"a directory at the new name, never replaced",
       [](const fs::path& root, const fs::path&) { fs::create_directories(root / "d/b"); }, "d/b",
       true, RESTORE_EXISTS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Outside is a scratch directory of its own, not one below root, so that a link to it really
    // leaves the folder.
    test::ScratchDir outside;
    test::writeFile(outside / "secret", "keep");
    test::ScratchDir root;
    test::writeFile(root / "d/a", "placed");
    const int folder = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    PlacedFile placed{};
    // Must come before meddle: placed has to describe the original d/a, or a swapped file would be
    // taken for the right one.
    ASSERT_EQ(identifyPlacedFile(folder, "d/a", placed).status, RESTORE_OK);
    c.meddle(root.path(), outside.path());
    const RestoreResult r = makeHardLink(folder, "d/a", placed, c.path, c.overwrite);
    ::close(folder);
    EXPECT_EQ(r.status, c.status);
    struct stat st {};
    const bool there = ::lstat((root / c.path).c_str(), &st) == 0;
    // The inode is compared only if lstat found something. A symbolic link or directory fails
    // S_ISREG, and the kept "old" file has another inode, so these count as not linked.
    EXPECT_EQ(there && S_ISREG(st.st_mode) && st.st_ino == placed.inode, c.linked);
    // Nothing outside was linked, changed or made.
    EXPECT_EQ(statOf(outside / "secret").st_nlink, 1u);
    EXPECT_EQ(test::readText(outside / "secret"), "keep");
    // Only secret may be there. A link made through root/up, for example, would appear as
    // outside/b and make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  }
}

TEST(HardLinks, OnlyARegularFileIsIdentified) {
  test::ScratchDir root;
  fs::create_directories(root / "dir");
  fs::create_symlink("dir", root / "link");
  const int folder = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  PlacedFile placed{};
  EXPECT_EQ(identifyPlacedFile(folder, "dir", placed).status, RESTORE_PATH_BLOCKED);
  EXPECT_EQ(identifyPlacedFile(folder, "link", placed).status, RESTORE_PATH_BLOCKED);
  // The link leads to dir, which has no x, yet the expected status is RESTORE_PATH_BLOCKED and not
  // the RESTORE_SYSTEM of a missing name: the link in the path decides, not what lies behind it.
  EXPECT_EQ(identifyPlacedFile(folder, "link/x", placed).status, RESTORE_PATH_BLOCKED);
  EXPECT_EQ(identifyPlacedFile(folder, "missing", placed).status, RESTORE_SYSTEM);
  ::close(folder);
}

}  // namespace
}  // namespace ykdec
