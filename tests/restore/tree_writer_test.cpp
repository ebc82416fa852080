// The tree writer never reaches outside its folder: links at a name or in a
// parent, links it made itself, files hard-linked elsewhere; and it gives
// entries their permissions and times.
#include "restore/tree_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/test_allocators.h"

namespace ykdec {
namespace {

namespace fs = std::filesystem;

// What matters about a tree: kind, mode, size, time, bytes or target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keyed by path, so two snapshots compare with == whatever order the directory was read in; an
  // added, removed or renamed entry shows up as a differing key.
  std::map<std::string, std::string> out;
  // The iterator does not descend into links to directories by default, so a link counts as one
  // entry and what it points to stays out of the snapshot.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    // lstat describes a link itself; stat would report its target and the S_ISLNK branch below
    // could not be reached.
    lstat(it->path().c_str(), &st);
    std::ostringstream s;
    // Not the link count: removing our own name of a hard-linked file
    // lowers it, and that is no change to the file.
    s << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec
      << ' ';
    if (S_ISLNK(st.st_mode)) {
      s << fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      // Must stay the last insertion: for an empty file no characters are copied, which sets
      // failbit on s, and anything streamed after it would be lost.
      s << in.rdbuf();
    }
    out[fs::relative(it->path(), root).string()] = s.str();
  }
  return out;
}

// Returns an empty string for a file that cannot be opened, so a missing file shows up as a failed
// comparison with the expected text, not as an error of its own.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes it, so
  // the bytes are in the file before the caller goes on. An existing file is truncated first.
  std::ofstream(p, std::ios::binary) << text;
}

// A fresh pair of sibling folders: the writer is opened on dir, while outside must stay as it was.
// Being siblings, they make "../outside" in a link within dir lead to the sentinel tree. scratch
// has to be declared before top, because members are initialised in that order and top is bound to
// scratch's path.
struct Sandbox {
  test::ScratchDir scratch{"yk-tree"};
  const fs::path& top = scratch.path();
  fs::path dir;      // the extraction folder
  fs::path outside;  // the sentinel tree
  Sandbox() {
    dir = top / "dir";
    outside = top / "outside";
    fs::create_directories(dir);
    fs::create_directories(outside / "sub");
    writeText(outside / "target", "sentinel\n");
    writeText(outside / "sub" / "f", "inner\n");
  }
  // Names in dir that a temporary file would have.
  bool tempLeft() const {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      // rfind with start position 0 can only match at the very beginning, so this is a prefix
      // test: ".yk-part-1" counts, "x.yk-part-1" does not.
      if (e.path().filename().string().rfind(".yk-part-", 0) == 0) return true;
    }
    return false;
  }
};

// The fields are mode, a flag, seconds and nanoseconds. The tests that check times pass true for
// the flag; those using PLAIN check no times.
const RestoreAttributes PLAIN{0644, false, 0, 0};
// An array without a terminating zero, so sizeof(BYTES) is 4, exactly the length of "new\n" that
// the tests read back.
const uint8_t BYTES[] = {'n', 'e', 'w', '\n'};

TEST(TreeWriterTest, NothingOutsideTheFolderChanges) {
  // prepare lays the trap before the writer is opened and act then makes the calls under test.
  // Both are plain function pointers, so the lambdas in the table cannot capture anything and get
  // all they need through their argument.
  struct Case {
    const char* what;
    bool overwrite;
    RestoreStatus expected;
    void (*prepare)(Sandbox&);
    RestoreResult (*act)(TreeWriter&);
  };
  // Two rules run through the table. A link at the final name of a new entry is an obstacle like
  // any other: RESTORE_EXISTS without overwriting, replaced with it. A link used as a parent
  // directory gives RESTORE_PATH_BLOCKED, whether or not overwriting is on.
  const std::vector<Case> cases = {
      {"file at a link's name", false, RESTORE_EXISTS,
       [](Sandbox& s) { fs::create_symlink(s.outside / "target", s.dir / "x"); },
       [](TreeWriter& w) { return w.writeFile("x", BYTES, sizeof(BYTES), PLAIN); }},
      {"file at a link's name, overwriting", true, RESTORE_OK,
       [](Sandbox& s) { fs::create_symlink(s.outside / "target", s.dir / "x"); },
       [](TreeWriter& w) { return w.writeFile("x", BYTES, sizeof(BYTES), PLAIN); }},
      {"file below a link to a directory", true, RESTORE_PATH_BLOCKED,
       [](Sandbox& s) { fs::create_directory_symlink(s.outside, s.dir / "p"); },
       [](TreeWriter& w) { return w.writeFile("p/sub/f", BYTES, sizeof(BYTES), PLAIN); }},
      {"file below a relative link", false, RESTORE_PATH_BLOCKED,
       [](Sandbox& s) { fs::create_directory_symlink("../outside", s.dir / "up"); },
       [](TreeWriter& w) { return w.writeFile("up/new", BYTES, sizeof(BYTES), PLAIN); }},
      {"file below a link the writer made", true, RESTORE_PATH_BLOCKED, [](Sandbox&) {},
       [](TreeWriter& w) {
         // Followed from dir, this link leads to the sentinel tree, so a writer that trusted its
         // own links would create outside/passwd in the next step. Returning r early shows the
         // link's own status if it could not be made.
         const RestoreResult r = w.makeLink("a", "../outside", PLAIN);
         if (r.status != RESTORE_OK) return r;
         return w.writeFile("a/passwd", BYTES, sizeof(BYTES), PLAIN);
       }},
      {"directory below a link the writer made", true, RESTORE_PATH_BLOCKED, [](Sandbox&) {},
       [](TreeWriter& w) {
         const RestoreResult r = w.makeLink("a", "../outside", PLAIN);
         if (r.status != RESTORE_OK) return r;
         // outside/sub exists already, so following the link would leave just "deeper" to be
         // created there.
         return w.makeDirectory("a/sub/deeper");
       }},
      {"link below a link", true, RESTORE_PATH_BLOCKED,
       [](Sandbox& s) { fs::create_directory_symlink(s.outside, s.dir / "p"); },
       [](TreeWriter& w) { return w.makeLink("p/evil", "/", PLAIN); }},
      {"directory at a link's name", false, RESTORE_EXISTS,
       [](Sandbox& s) { fs::create_directory_symlink(s.outside, s.dir / "d"); },
       [](TreeWriter& w) { return w.makeDirectory("d"); }},
      {"directory at a link's name, overwriting", true, RESTORE_OK,
       [](Sandbox& s) { fs::create_directory_symlink(s.outside, s.dir / "d"); },
       [](TreeWriter& w) { return w.makeDirectory("d"); }},
      {"directory times through a link", true, RESTORE_PATH_BLOCKED,
       [](Sandbox& s) { fs::create_directory_symlink(s.outside, s.dir / "d"); },
       [](TreeWriter& w) {
         return w.finishDirectory("d", RestoreAttributes{0700, true, 5, 0});
       }},
      {"overwriting a file hard-linked outside", true, RESTORE_OK,
       [](Sandbox& s) { fs::create_hard_link(s.outside / "target", s.dir / "h"); },
       [](TreeWriter& w) { return w.writeFile("h", BYTES, sizeof(BYTES), PLAIN); }},
      {"link over a file hard-linked outside", true, RESTORE_OK,
       [](Sandbox& s) { fs::create_hard_link(s.outside / "target", s.dir / "h"); },
       [](TreeWriter& w) { return w.makeLink("h", "elsewhere", PLAIN); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox s;
    c.prepare(s);
    // Taken after prepare, so that only what the writer does can make a difference.
    const auto before = snapshot(s.outside);
    // Declared before the writer so that it is destroyed after it; the writer may still give
    // memory back in its destructor.
    HeapAllocator allocator;
    TreeWriter writer(allocator);
    ASSERT_EQ(writer.open(s.dir.c_str(), c.overwrite).status, RESTORE_OK);
    EXPECT_EQ(c.act(writer).status, c.expected);
    // For the hard-linked cases this tells replacing from rewriting: writing into the existing
    // file would turn outside/target from the 9 bytes "sentinel\n" into the 4 bytes "new\n", while
    // a new file put at the name leaves it alone.
    EXPECT_EQ(snapshot(s.outside), before);
    EXPECT_FALSE(s.tempLeft());
  }
}

TEST(TreeWriterTest, ReplacesWhatStandsAtTheNameOnlyWhenOverwriting) {
  for (const bool overwrite : {false, true}) {
    Sandbox s;
    writeText(s.dir / "f", "old\n");
    HeapAllocator allocator;
    TreeWriter writer(allocator);
    ASSERT_EQ(writer.open(s.dir.c_str(), overwrite).status, RESTORE_OK);
    EXPECT_EQ(writer.writeFile("f", BYTES, sizeof(BYTES), PLAIN).status,
              overwrite ? RESTORE_OK : RESTORE_EXISTS);
    EXPECT_EQ(readFile(s.dir / "f"), overwrite ? "new\n" : "old\n");
    fs::create_directory(s.dir / "sub");
    // Overwriting does not extend to directories: a file never takes the place of one, so the
    // status is the same in both rounds.
    EXPECT_EQ(writer.writeFile("sub", BYTES, sizeof(BYTES), PLAIN).status, RESTORE_EXISTS);
    EXPECT_TRUE(fs::is_directory(s.dir / "sub"));
    EXPECT_FALSE(s.tempLeft());
  }
}

TEST(TreeWriterTest, SetsPermissionsAndTimesWithNanoseconds) {
  Sandbox s;
  HeapAllocator allocator;
  TreeWriter writer(allocator);
  ASSERT_EQ(writer.open(s.dir.c_str(), false).status, RESTORE_OK);
  // Also creates the missing parent "d", which the later calls rely on.
  ASSERT_EQ(writer.makeDirectory("d/e").status, RESTORE_OK);
  // 04751 carries the set-user-ID bit, which the 07777 mask below keeps in the comparison; a check
  // against 0777 would miss its loss.
  ASSERT_EQ(writer.writeFile("d/e/run", BYTES, sizeof(BYTES),
                             RestoreAttributes{04751, true, 1700000000, 123456789})
                .status,
            RESTORE_OK);
  // No bytes at all with a null pointer is a valid empty file, and -5 is a time five seconds
  // before the epoch, so seconds have to stay signed all the way.
  ASSERT_EQ(writer.writeFile("d/empty", nullptr, 0, RestoreAttributes{0600, true, -5, 1}).status,
            RESTORE_OK);
  // The target "e/run" exists and has its own time. Were the time set through the link, run would
  // show 1600000000 in place of 1700000000, and the checks below would notice.
  ASSERT_EQ(writer.makeLink("d/ln", "e/run", RestoreAttributes{0777, true, 1600000000, 7}).status,
            RESTORE_OK);
  // Comes after the file in "d/e" is written: creating an entry updates its directory's
  // modification time, and mode 0500 takes away the owner's right to add more.
  ASSERT_EQ(writer.finishDirectory("d/e", RestoreAttributes{0500, true, 1500000000, 999999999})
                .status,
            RESTORE_OK);
  struct stat st;
  ASSERT_EQ(lstat((s.dir / "d/e/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  ASSERT_EQ(lstat((s.dir / "d/empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mtim.tv_sec, -5);
  ASSERT_EQ(lstat((s.dir / "d/ln").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);
  EXPECT_EQ(fs::read_symlink(s.dir / "d/ln"), "e/run");
  ASSERT_EQ(lstat((s.dir / "d/e").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0500u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 999999999);
}

// The writer keeps the descriptors of the directories it walked and walks on
// from the deepest one the next path shares; each sequence must give the same
// tree as walking every path from the folder: siblings, a name that extends a
// directory's name ("b" and "bb"), going back up and down again.
TEST(TreeWriterTest, PathsThatShareLeadingDirectoriesLandWhereTheySay) {
  // In the first sequence "a/b/c/f1" and "a/b/c2/f2" agree as text up to "a/b/c" but share only
  // the directories a and b. Comparing characters without looking for the separator would put f2
  // in the wrong place.
  const std::vector<std::vector<std::string>> sequences = {
      {"a/b/c/f1", "a/b/c2/f2", "a/bb/f3", "a/b/f4", "x/y/f5", "a/b/c/f6", "f7"},
      {"a/bb/f1", "a/b/f2", "a/b/c/f3", "a/f4", "a/b/c/d/e/f5", "a/b/cc/f6"},
      {"f1", "d/f2", "d/d/f3", "d/d/d/f4", "d/f5", "f6"},
  };
  for (const std::vector<std::string>& paths : sequences) {
    SCOPED_TRACE(paths[0]);
    Sandbox s;
    HeapAllocator allocator;
    TreeWriter writer(allocator);
    ASSERT_EQ(writer.open(s.dir.c_str(), false).status, RESTORE_OK);
    for (const std::string& path : paths) {
      ASSERT_EQ(writer.writeFile(path.c_str(), BYTES, sizeof(BYTES), PLAIN).status, RESTORE_OK)
          << path;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(s.dir)) {
      // Directories are left out, so the list holds just the files and can be compared whole with
      // the paths written: a misplaced file changes it. Both lists are sorted because directory
      // order is unspecified.
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), s.dir).string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = paths;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    for (const std::string& path : paths) EXPECT_EQ(readFile(s.dir / path), "new\n") << path;
  }
}

// Deeper than the descriptors the writer keeps open: down a chain of 600
// directories, a file at the bottom, then every directory finished deepest
// first, as an extraction does it.
TEST(TreeWriterTest, AChainDeeperThanTheKeptDescriptors) {
  constexpr int DEPTH = 600;
  Sandbox s;
  HeapAllocator allocator;
  TreeWriter writer(allocator);
  ASSERT_EQ(writer.open(s.dir.c_str(), false).status, RESTORE_OK);
  std::vector<std::string> dirs;
  std::string path;
  for (int i = 0; i < DEPTH; ++i) {
    // Single letters that start again after z: "a", "a/b" and so on, with the 27th directory named
    // "a" once more. The check below rebuilds each name from its depth alone.
    path += (i == 0 ? "" : "/") + std::string(1, static_cast<char>('a' + i % 26));
    dirs.push_back(path);
    ASSERT_EQ(writer.makeDirectory(path.c_str()).status, RESTORE_OK) << i;
  }
  ASSERT_EQ(writer.writeFile((path + "/leaf").c_str(), BYTES, sizeof(BYTES), PLAIN).status,
            RESTORE_OK);
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    ASSERT_EQ(writer.finishDirectory(it->c_str(), RestoreAttributes{0750, true, 1234, 5}).status,
              RESTORE_OK)
        << *it;
  }
  // Check from the bottom up with descriptors: the path is longer than PATH_MAX.
  int fd = ::open(s.dir.c_str(), O_RDONLY | O_DIRECTORY);
  int depth = 0;
  for (; depth < DEPTH; ++depth) {
    struct stat st;
    const std::string name(1, static_cast<char>('a' + depth % 26));
    ASSERT_EQ(::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << depth;
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234);
    // Opened before fd is closed, since the name is resolved relative to fd. The walk therefore
    // holds at most two directories open, however deep the chain.
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  // Zeroed and larger than the 4 bytes expected, so the text is terminated when it is turned into
  // a string.
  char bytes[8] = {};
  const int leaf = ::openat(fd, "leaf", O_RDONLY);
  ASSERT_GE(leaf, 0);
  EXPECT_EQ(::read(leaf, bytes, sizeof bytes), 4);
  EXPECT_EQ(std::string(bytes), "new\n");
  ::close(leaf);
  ::close(fd);
}

// A file that cannot be written whole (here: beyond the file-size limit) is
// never left behind, neither under its name nor under a temporary one, both
// when the name was free and when it replaces an older file.
TEST(TreeWriterTest, AFileThatFailsHalfwayLeavesNothing) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "free name");
    Sandbox s;
    if (replacing) writeText(s.dir / "f", "old\n");
    HeapAllocator allocator;
    TreeWriter writer(allocator);
    ASSERT_EQ(writer.open(s.dir.c_str(), true).status, RESTORE_OK);
    const std::vector<uint8_t> big(1 << 20, 'x');
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process; with the signal ignored, a write beyond the
    // limit fails with EFBIG, which the writer can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // Only the soft limit is lowered. The hard one stays, so the old value can be put back without
    // privileges.
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The limit holds for the whole process, so the result is stored and checked only after limit
    // and signal handling are restored; otherwise the test's own output to a file could hit it.
    // The 1 MiB of data is far beyond the 4096 bytes allowed.
    const RestoreResult r = writer.writeFile("f", big.data(), big.size(), PLAIN);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r.status, RESTORE_SYSTEM);
    EXPECT_EQ(r.error, EFBIG);
    if (replacing) {
      // The old file has to survive until the new one is complete, so it may not be removed or
      // truncated up front.
      EXPECT_EQ(readFile(s.dir / "f"), "old\n");
    } else {
      EXPECT_FALSE(fs::exists(s.dir / "f"));
    }
    EXPECT_FALSE(s.tempLeft());
  }
}

// The kept path lives in the writer's allocator: reserved once, grown for a longer path,
// given back when the writer goes; a path that cannot get the memory fails alone.
TEST(TreeWriterTest, TheKeptPathGoesThroughTheAllocator) {
  Sandbox s;
  // 403 characters, far more than the 16 reserved below, though each name stays within the usual
  // 255-byte limit.
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e') + "/f";
  {
    test::TrackingAllocator allocator;
    {
      TreeWriter writer(allocator);
      ASSERT_EQ(writer.open(s.dir.c_str(), false).status, RESTORE_OK);
      ASSERT_TRUE(writer.reserve(16));
      const uint64_t reserved = allocator.allocations();
      EXPECT_EQ(writer.writeFile("a/b", BYTES, sizeof(BYTES), PLAIN).status, RESTORE_OK);
      EXPECT_EQ(allocator.allocations(), reserved);  // within the reserve: no allocation
      // A cap equal to what is already held leaves no room to grow, so the next longer path is
      // refused its memory.
      allocator.capLiveBytes(allocator.liveBytes());
      const RestoreResult refused = writer.writeFile(deep.c_str(), BYTES, sizeof(BYTES), PLAIN);
      EXPECT_EQ(refused.status, RESTORE_SYSTEM);
      EXPECT_EQ(refused.error, ENOMEM);
      allocator.capLiveBytes(UINT64_MAX);
      // The same path again, without overwriting: RESTORE_OK also shows that the refused attempt
      // left no file at that name.
      EXPECT_EQ(writer.writeFile(deep.c_str(), BYTES, sizeof(BYTES), PLAIN).status, RESTORE_OK);
      EXPECT_EQ(writer.writeFile("a/c", BYTES, sizeof(BYTES), PLAIN).status, RESTORE_OK);
    }
    // Read after the inner scope has destroyed the writer, while the allocator still lives.
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
  }
  EXPECT_EQ(readFile(s.dir / deep), "new\n");
  EXPECT_EQ(readFile(s.dir / "a/c"), "new\n");
}

}  // namespace
}  // namespace ykdec
