// yk_create_target_test.cpp: what yk create does to the ARCHIVE it replaces: a link to it
// stays and the file it leads to is replaced, the file keeps its mode and owner, and "-"
// is standard output.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "created_archive.h"

namespace ykdec {
namespace {

namespace fs = std::filesystem;
using test::hasTemporaryFile;
using test::namesOf;
using test::readArchive;
using test::ToolRun;
using test::YkCreateTest;

TEST_F(YkCreateTest, AnArchiveThatIsALinkIsReplacedThroughIt) {
  dir_.write("in/a.txt", "alpha");
  dir_.write("old.txt", "old");
  fs::create_directories(dir_ / "links");
  ASSERT_EQ(create({"store/real.yk", "old.txt"}).status, 2);  // no folder yet
  fs::create_directories(dir_ / "store");
  ASSERT_EQ(create({"store/real.yk", "old.txt"}).status, 0);
  fs::create_symlink("../store/real.yk", dir_ / "links/alias.yk");
  fs::create_symlink("real.yk", dir_ / "store/near.yk");
  fs::create_symlink("alias.yk", dir_ / "links/chain.yk");
  fs::create_symlink("../store/new.yk", dir_ / "links/new.yk");  // leads nowhere yet
  struct Row {
    const char* archive;
    const char* replaced;
  };
  const Row rows[] = {{"links/alias.yk", "store/real.yk"},
                      {"store/near.yk", "store/real.yk"},
                      {"links/chain.yk", "store/real.yk"},
                      {"links/new.yk", "store/new.yk"}};
  for (const Row& row : rows) {
    fs::remove(dir_ / "store/real.yk");
    ASSERT_EQ(create({"store/real.yk", "old.txt"}).status, 0);
    const ToolRun run = create({row.archive, "in"});
    ASSERT_EQ(run.status, 0) << row.archive << ": " << run.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / row.archive)) << row.archive;
    EXPECT_EQ(namesOf(readArchive(dir_ / row.replaced)),
              (std::vector<std::string>{"in", "in/a.txt"}))
        << row.archive;
    EXPECT_FALSE(hasTemporaryFile(dir_.list("store"))) << row.archive;
    EXPECT_FALSE(hasTemporaryFile(dir_.list("links"))) << row.archive;
  }
}

TEST_F(YkCreateTest, AReplacedArchiveKeepsItsModeAndOwner) {
  dir_.write("in/a.txt", "alpha");
  ASSERT_EQ(create({"keep.yk", "in/a.txt"}).status, 0);
  const bool root = ::geteuid() == 0;
  // As root the owner can be given away; otherwise only the bits are the user's to keep.
  const uid_t owner = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  ASSERT_EQ(::chown((dir_ / "keep.yk").c_str(), owner, group), 0);
  for (const mode_t mode : {0640, 0600, 0664}) {
    ASSERT_EQ(::chmod((dir_ / "keep.yk").c_str(), mode), 0);
    ASSERT_EQ(create({"keep.yk", "in"}).status, 0);
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "keep.yk").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
    // The archive that took the name is whole: create() has YkDec test it as well.
    EXPECT_EQ(namesOf(readArchive(dir_ / "keep.yk")), (std::vector<std::string>{"in", "in/a.txt"}));
  }
}

TEST_F(YkCreateTest, DashIsStandardOutputAndDotSlashDashAFile) {
  dir_.write("in/a.txt", "alpha");
  dir_.write("in/b.txt", std::string(100000, 'b'));
  ASSERT_EQ(create({"named.yk", "in"}).status, 0);
  const ToolRun piped = dir_.yk({"create", "-", "in"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_TRUE(piped.out == dir_.read("named.yk")) << "the same archive, byte for byte";
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"in", "named.yk"}));

  // Made in a temporary file without a name, in $TMPDIR; a standard output that is a file
  // in the walked tree is left out of it, as an archive being replaced is.
  fs::create_directories(dir_ / "tmp");
  const std::string line = "cd '" + dir_.path().string() + "' && TMPDIR='" +
                           (dir_ / "tmp").string() + "' '" + test::builtProgram("yk").string() +
                           "' create - . >in/out.yk 2>err";
  const int status = std::system(line.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dir_.read("err");
  EXPECT_EQ(dir_.read("err"), "");
  EXPECT_EQ(namesOf(readArchive(dir_ / "in/out.yk")),
            (std::vector<std::string>{"err", "in", "in/a.txt", "in/b.txt", "named.yk", "tmp"}));
  EXPECT_TRUE(dir_.list("tmp").empty());

  ASSERT_EQ(create({"./-", "in/a.txt"}).status, 0);
  EXPECT_EQ(namesOf(readArchive(dir_ / "-")), std::vector<std::string>{"in/a.txt"});
}

}  // namespace
}  // namespace ykdec
