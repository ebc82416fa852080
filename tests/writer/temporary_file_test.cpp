// temporary_file_test.cpp: the temporary file that an archive is written to and its
// placing. Guards that the file is made in the target's own folder (a rename across file
// systems fails), that it gets the mode of a new file rather than mkstemp's owner-only
// one, and that placing without replacing never takes a name that exists, leaving the
// temporary file for its caller to remove.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "writer/temporary_file.h"

namespace ykdec::tools {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TemporaryFile, LivesInTheFolderOfItsTarget) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"a.yk", "."}, {"/a.yk", "/"}, {"d/a.yk", "d"}, {"/d/e/a.yk", "/d/e"}, {"d/", "d"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(directoryOf(c.path), c.folder);
    EXPECT_EQ(temporaryBeside(c.path),
              std::string(c.folder) + (std::string(c.folder) == "/" ? "" : "/") + ".yk-XXXXXX");
  }
}

TEST(TemporaryFile, IsPlacedByRenameOrOnlyWhereNoNameStands) {
  const fs::path dir = fs::temp_directory_path() / ("yk-temporary-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directory(dir);
  const std::string target = (dir / "a.yk").string();
  const auto makeTemporary = [&](const char* bytes) {
    std::string name = temporaryBeside(target);
    const int fd = createTemporary(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(fs::path(name).parent_path(), dir);
    EXPECT_EQ(::write(fd, bytes, 3), 3);
    const mode_t mask = ::umask(022);
    EXPECT_TRUE(giveNewFileMode(fd));
    ::umask(mask);
    ::close(fd);
    return name;
  };

  const std::string first = makeTemporary("one");
  ASSERT_TRUE(placeTemporary(first, target, true));  // no name there yet
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(contents(target), "one");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  const std::string second = makeTemporary("two");
  errno = 0;
  EXPECT_FALSE(placeTemporary(second, target, true));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(contents(target), "one");

  ASSERT_TRUE(placeTemporary(second, target, false));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(contents(target), "two");
  syncDirectoryOf(target);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ykdec::tools
