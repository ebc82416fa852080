// The tree writer never reaches outside its folder: links at a name or in a
// parent, links it made itself, files hard-linked elsewhere; and it gives
// entries their permissions and times.
#include "restore/tree_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace ykdec {
namespace {

namespace fs = std::filesystem;

// What matters about a tree: kind, mode, size, time, bytes or target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Links are recorded but not followed, here and by the lstat below, so the map describes the
  // entries below root, not what they point to. Root itself has no entry.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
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
      s << in.rdbuf();
    }
    out[fs::relative(it->path(), root).string()] = s.str();
  }
  return out;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A folder to extract into and, next to it, a tree that must stay as it is; being siblings,
// ../outside leads from one to the other. scratch has to be declared before top, which refers to
// its path, because members are set up in declaration order.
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
    // Searched at every depth, so that a file left in a subfolder counts too. rfind with position
    // 0 matches only at the start of the name.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.path().filename().string().rfind(".yk-part-", 0) == 0) return true;
    }
    return false;
  }
};

const RestoreAttributes PLAIN{0644, false, 0, 0};
const uint8_t BYTES[] = {'n', 'e', 'w', '\n'};

TEST(TreeWriterTest, NothingOutsideTheFolderChanges) {
  // prepare sets up the folder before the writer opens it, and act makes the calls whose last
  // status is compared. Both are plain function pointers, so the lambdas can capture nothing and
  // get all they need as arguments.
  struct Case {
    const char* what;
    bool overwrite;
    RestoreStatus expected;
    void (*prepare)(Sandbox&);
    RestoreResult (*act)(TreeWriter&);
  };
  // A link standing at the final name is refused with RESTORE_EXISTS, or replaced itself when
  // overwriting, its target untouched; only finishDirectory reports it as blocked. A link among
  // the parents blocks the path whatever overwrite says. Replacing a hard-linked name must give it
  // a new file, as writing into the old one would change the bytes outside too.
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
         // Making a link that leads outside is allowed; it is the write below it that must be
         // blocked. If makeLink fails, its own result is returned, so the case ends with that
         // status.
         const RestoreResult r = w.makeLink("a", "../outside", PLAIN);
         if (r.status != RESTORE_OK) return r;
         return w.writeFile("a/passwd", BYTES, sizeof(BYTES), PLAIN);
       }},
      {"directory below a link the writer made", true, RESTORE_PATH_BLOCKED, [](Sandbox&) {},
       [](TreeWriter& w) {
         // The link has to be refused as a parent of new directories too: following it would put
         // deeper into outside/sub.
         const RestoreResult r = w.makeLink("a", "../outside", PLAIN);
         if (r.status != RESTORE_OK) return r;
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
    // Declared after the sandbox, so it is destroyed first, while its folder still exists.
    TreeWriter writer;
    ASSERT_EQ(writer.open(s.dir.c_str(), c.overwrite).status, RESTORE_OK);
    EXPECT_EQ(c.act(writer).status, c.expected);
    EXPECT_EQ(snapshot(s.outside), before);
    EXPECT_FALSE(s.tempLeft());
  }
}

TEST(TreeWriterTest, ReplacesWhatStandsAtTheNameOnlyWhenOverwriting) {
  for (const bool overwrite : {false, true}) {
    Sandbox s;
    writeText(s.dir / "f", "old\n");
    TreeWriter writer;
    ASSERT_EQ(writer.open(s.dir.c_str(), overwrite).status, RESTORE_OK);
    EXPECT_EQ(writer.writeFile("f", BYTES, sizeof(BYTES), PLAIN).status,
              overwrite ? RESTORE_OK : RESTORE_EXISTS);
    EXPECT_EQ(readFile(s.dir / "f"), overwrite ? "new\n" : "old\n");
    fs::create_directory(s.dir / "sub");
    // A directory at the name is not replaced by a file, not even when overwriting.
    EXPECT_EQ(writer.writeFile("sub", BYTES, sizeof(BYTES), PLAIN).status, RESTORE_EXISTS);
    EXPECT_TRUE(fs::is_directory(s.dir / "sub"));
    EXPECT_FALSE(s.tempLeft());
  }
}

TEST(TreeWriterTest, SetsPermissionsAndTimesWithNanoseconds) {
  Sandbox s;
  TreeWriter writer;
  ASSERT_EQ(writer.open(s.dir.c_str(), false).status, RESTORE_OK);
  // d does not exist yet, so this also checks that missing parents are made.
  ASSERT_EQ(writer.makeDirectory("d/e").status, RESTORE_OK);
  ASSERT_EQ(writer.writeFile("d/e/run", BYTES, sizeof(BYTES),
                             RestoreAttributes{04751, true, 1700000000, 123456789})
                .status,
            RESTORE_OK);
  // An empty file may come with a null pointer. The time -5 lies before 1970 and must be kept as a
  // negative number of seconds.
  ASSERT_EQ(writer.writeFile("d/empty", nullptr, 0, RestoreAttributes{0600, true, -5, 1}).status,
            RESTORE_OK);
  // The target is kept as given and counts from the link's folder d. Setting the link's time must
  // not reach through to run, whose own time is checked after this.
  ASSERT_EQ(writer.makeLink("d/ln", "e/run", RestoreAttributes{0777, true, 1600000000, 7}).status,
            RESTORE_OK);
  // The directory comes last: each entry made in it would set its time anew, and mode 0500 takes
  // away the permission to write there.
  ASSERT_EQ(writer.finishDirectory("d/e", RestoreAttributes{0500, true, 1500000000, 999999999})
                .status,
            RESTORE_OK);
  struct stat st;
  ASSERT_EQ(lstat((s.dir / "d/e/run").c_str(), &st), 0);
  // The mask 07777 keeps the set-user-ID bit in 04751 along with the ordinary permissions and
  // drops the file type.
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

}  // namespace
}  // namespace ykdec
