// Owners and hard links through yk create, yk list and yk extract run as processes: what
// is stored and listed, what -p restores as root (names before numbers, --numeric-owner,
// the owner set before set-ID bits), hard links stored once and extracted as links, the
// refusals of a hard link whose file was not extracted and of hostile hard-link properties,
// and YkDec seeing the hard links as empty files. The parts that need root are skipped
// for other users.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"
#include "yk_run.h"

namespace ykdec::test {
namespace {

namespace fs = std::filesystem;
using tools::EntryOwner;
using tools::WriterEntry;

bool runAsRoot() { return ::geteuid() == 0; }

struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// What yk list -l shows for an owner: the names this system has, else the numbers.
std::string ownerText(uid_t uid, gid_t gid) {
  const passwd* user = ::getpwuid(uid);
  const group* grp = ::getgrgid(gid);
  return (user != nullptr ? std::string(user->pw_name) : std::to_string(uid)) + "/" +
         (grp != nullptr ? std::string(grp->gr_name) : std::to_string(gid));
}

// The line of `listing` that ends in `name` (links: before " -> " or " link to ").
std::string lineOf(const std::string& listing, const std::string& name) {
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = listing.find('\n', start);
    const std::string line = listing.substr(start, end - start);
    for (const std::string& tail : {name, name + " -> ", name + " link to "}) {
      const size_t at = line.find(" " + tail);
      if (at != std::string::npos &&
          (at + 1 + tail.size() == line.size() || tail.back() == ' ')) {
        return line;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Bytes that do not pack, so that the archive's size shows how often they are stored.
std::string noise(size_t size) {
  std::string out(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

void writeArchiveFile(const fs::path& p, const std::vector<WriterEntry>& entries) {
  const std::vector<uint8_t> bytes = tools::writeArchive(entries, tools::TestWriterOptions{});
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------
// Owners

TEST(YkOwnersTest, StoredListedAndRestoredWithMinusPAsRoot) {
  ToolDir dir;
  dir.write("src/mine", "m\n");
  dir.write("src/theirs", "t\n");
  dir.write("src/sub/setuid", "#!/bin/sh\n");
  fs::create_symlink("theirs", dir / "src/link");
  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
  };
  const uid_t me = ::geteuid();
  const gid_t myGroup = ::getegid();
  // As root, owners of every kind: a file, a directory, a link (its own owner), and a
  // set-user-ID file, whose bit must survive its owner being set.
  const std::vector<Case> cases =
      runAsRoot() ? std::vector<Case>{{"src/mine", 0, 0},
                                      {"src/theirs", 1234, 100},
                                      {"src/sub", 2345, 2346},
                                      {"src/sub/setuid", 1234, 4321},
                                      {"src/link", 4321, 4322}}
                  : std::vector<Case>{{"src/mine", me, myGroup}, {"src/link", me, myGroup}};
  for (const Case& c : cases) ASSERT_EQ(::lchown((dir / c.name).c_str(), c.uid, c.gid), 0) << c.name;
  ASSERT_EQ(::chmod((dir / "src/sub/setuid").c_str(), 04755), 0);

  ASSERT_EQ(dir.yk({"create", "a.yk", "src"}).status, 0);
  ASSERT_EQ(dir.yk({"create", "--numeric-owner", "n.yk", "src"}).status, 0);
  const ToolRun listed = dir.yk({"list", "-l", "a.yk"});
  const ToolRun numeric = dir.yk({"list", "-l", "n.yk"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(contains(lineOf(listed.out, c.name), " " + ownerText(c.uid, c.gid) + " "))
        << listed.out;
    EXPECT_TRUE(contains(lineOf(numeric.out, c.name),
                         " " + std::to_string(c.uid) + "/" + std::to_string(c.gid) + " "))
        << numeric.out;
  }
  // Without metadata there is no owner property, and the listing has no owner column.
  ASSERT_EQ(dir.yk({"create", "--no-metadata", "p.yk", "src"}).status, 0);
  EXPECT_FALSE(contains(dir.read("p.yk"), "\xE0\x04\x4B\x59"));
  const std::string plainLine = lineOf(dir.yk({"list", "-l", "p.yk"}).out, "src/mine");
  ASSERT_GT(plainLine.size(), 12u);
  EXPECT_EQ(plainLine.substr(10, 2), "  ") << plainLine;  // the size's column right after

  if (!runAsRoot()) GTEST_SKIP() << "setting owners needs root";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-p"}, {"-p", "--numeric-owner"}, {}}) {
    const std::string out = "out" + std::to_string(options.size());
    fs::create_directory(dir / out);
    std::vector<std::string> args{"extract", "-C", out};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("a.yk");
    const ToolRun extracted = dir.yk(args);
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const bool preserve = !options.empty();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " with " + ::testing::PrintToString(options));
      const struct stat st = statOf(dir / out / c.name);
      EXPECT_EQ(st.st_uid, preserve ? c.uid : 0u);
      EXPECT_EQ(st.st_gid, preserve ? c.gid : 0u);
    }
    if (preserve) {
      EXPECT_EQ(statOf(dir / out / "src/sub/setuid").st_mode & 07777, 04755u);
    }
  }
}

TEST(YkOwnersTest, ExtractGivesNamesBeforeNumbersUnlessNumericOwner) {
  if (!runAsRoot()) GTEST_SKIP() << "setting owners needs root";
  const group* rootGroup = ::getgrgid(0);
  ASSERT_NE(rootGroup, nullptr);
  struct Case {
    const char* name;
    EntryOwner stored;
    uid_t byName, byNumber;
    gid_t groupByName, groupByNumber;
  };
  const std::vector<Case> cases = {
      {"known-names", {4000, 4001, "root", rootGroup->gr_name}, 0, 4000, 0, 4001},
      {"unknown-names", {4002, 4003, "yk-no-such-user", "yk-no-such-group"}, 4002, 4002, 4003, 4003},
      {"no-names", {4004, 4005, "", ""}, 4004, 4004, 4005, 4005},
      {"user-name-only", {4006, 4007, "root", ""}, 0, 4006, 4007, 4007},
  };
  std::vector<WriterEntry> entries;
  for (const Case& c : cases) {
    WriterEntry e = tools::fileEntry(c.name, std::string("x"));
    e.owner = c.stored;
    entries.push_back(e);
  }
  ToolDir dir;
  writeArchiveFile(dir / "a.yk", entries);
  fs::create_directories(dir / "names");
  fs::create_directories(dir / "numbers");
  ASSERT_EQ(dir.yk({"extract", "-p", "-C", "names", "a.yk"}).status, 0);
  ASSERT_EQ(dir.yk({"extract", "-p", "--numeric-owner", "-C", "numbers", "a.yk"}).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statOf(dir / "names" / c.name).st_uid, c.byName);
    EXPECT_EQ(statOf(dir / "names" / c.name).st_gid, c.groupByName);
    EXPECT_EQ(statOf(dir / "numbers" / c.name).st_uid, c.byNumber);
    EXPECT_EQ(statOf(dir / "numbers" / c.name).st_gid, c.groupByNumber);
  }
}

// ---------------------------------------------------------------------------------------
// Hard links

// A file of `size` bytes under three names, src/a, src/b and src/c, beside a plain file.
void makeLinkedTree(const ToolDir& dir, size_t size) {
  dir.write("src/a", noise(size));
  fs::create_hard_link(dir / "src/a", dir / "src/b");
  fs::create_hard_link(dir / "src/a", dir / "src/c");
  dir.write("src/other", "other\n");
}

TEST(YkHardLinksTest, ThreeNamesOfOneFileAreStoredOnceAndExtractedAsLinks) {
  constexpr size_t SIZE = 3u << 20;
  ToolDir dir;
  makeLinkedTree(dir, SIZE);
  ASSERT_EQ(dir.yk({"create", "--method=copy", "a.yk", "src"}).status, 0);
  EXPECT_LT(fs::file_size(dir / "a.yk"), SIZE + 4096);
  // --no-metadata stores the bytes three times, as three files.
  ASSERT_EQ(dir.yk({"create", "--method=copy", "--no-metadata", "p.yk", "src"}).status, 0);
  EXPECT_GT(fs::file_size(dir / "p.yk"), 3 * SIZE);

  const ToolRun listed = dir.yk({"list", "a.yk"});
  EXPECT_TRUE(contains(listed.out, "         0  src/b link to src/a\n")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "         0  src/c link to src/a\n")) << listed.out;
  EXPECT_TRUE(contains(lineOf(dir.yk({"list", "-l", "a.yk"}).out, "src/c"), " src/c link to src/a"));
  EXPECT_TRUE(contains(dir.yk({"list", "--json", "a.yk"}).out, "\"hard_link\": \"src/a\""));
  EXPECT_EQ(dir.yk({"test", "a.yk"}).status, 0);

  fs::create_directory(dir / "out");
  const ToolRun extracted = dir.yk({"extract", "-C", "out", "a.yk"});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  const struct stat a = statOf(dir / "out/src/a");
  EXPECT_EQ(a.st_nlink, 3u);
  EXPECT_EQ(static_cast<size_t>(a.st_size), SIZE);
  for (const char* name : {"out/src/b", "out/src/c"}) EXPECT_EQ(statOf(dir / name).st_ino, a.st_ino);
  EXPECT_TRUE(dir.read("out/src/a") == dir.read("src/a"));
  EXPECT_EQ(statOf(dir / "out/src/other").st_nlink, 1u);
}

// A base reader sees the later names as empty files: YkDec shows the archive exactly as
// one made from a tree where they are empty files, without any metadata.
TEST(YkHardLinksTest, YkDecSeesTheLaterNamesAsEmptyFiles) {
  ToolDir linked;
  makeLinkedTree(linked, 5000);
  ASSERT_EQ(linked.yk({"create", "a.yk", "src"}).status, 0);
  ToolDir plain;
  plain.write("src/a", noise(5000));
  plain.write("src/b", "");
  plain.write("src/c", "");
  plain.write("src/other", "other\n");
  ASSERT_EQ(plain.yk({"create", "--no-metadata", "a.yk", "src"}).status, 0);
  for (const char* command : {"l", "t", "e"}) {
    SCOPED_TRACE(command);
    const ToolRun withLinks = linked.run("YkDec", {command, "a.yk"});
    const ToolRun without = plain.run("YkDec", {command, "a.yk"});
    EXPECT_EQ(withLinks.status, 0);
    EXPECT_EQ(withLinks.out, without.out);
  }
  EXPECT_TRUE(contains(linked.run("YkDec", {"l", "a.yk"}).out, "         0  src/b\n"));
  for (const char* name : {"a", "b", "c", "other"}) EXPECT_EQ(linked.read(name), plain.read(name));
  EXPECT_EQ(linked.read("b"), "");
}

TEST(YkHardLinksTest, AHardLinkIsMadeOnlyToTheFileThisRunExtracted) {
  struct Case {
    const char* what;
    std::vector<std::string> options;  // before the archive
    std::vector<std::string> patterns;
    std::vector<std::pair<std::string, std::string>> before;  // files made first in out/
    int status;
    std::string message;  // part of what is reported, "" for nothing
    bool linked;          // out/src/b is a name of out/src/a's file
  };
  const std::string refused = "src/b: not extracted: it is a hard link to src/a, which was not extracted";
  const std::vector<Case> cases = {
      {"both selected", {}, {"src/a", "src/b"}, {}, 0, "", true},
      {"only the link selected", {}, {"src/b"}, {}, 1, refused, false},
      {"the file kept where something stands", {}, {}, {{"src/a", "old"}}, 1,
       "src/a: exists, kept", false},
      {"something at the link's name, kept", {}, {}, {{"src/b", "old"}}, 1, "src/b: exists, kept",
       false},
      {"something at the link's name, replaced", {"--overwrite"}, {}, {{"src/b", "old"}}, 0, "",
       true},
  };
  ToolDir dir;
  makeLinkedTree(dir, 2000);
  ASSERT_EQ(dir.yk({"create", "a.yk", "src"}).status, 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = "out" + std::to_string(n++);
    fs::create_directories(dir / out / "src");
    for (const auto& [name, bytes] : c.before) dir.write(out + "/" + name, bytes);
    std::vector<std::string> args{"extract", "-C", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("a.yk");
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const ToolRun run = dir.yk(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (!c.message.empty()) {
      EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    const bool bThere = fs::exists(fs::symlink_status(dir / out / "src/b"));
    const bool linked = bThere && statOf(dir / out / "src/b").st_ino == statOf(dir / out / "src/a").st_ino;
    EXPECT_EQ(linked, c.linked);
    if (!c.linked && c.before.empty()) {
      EXPECT_FALSE(bThere);
    }
  }
}

// Entries 0 d (directory), 1 f (file), 2 l (symbolic link), 3 e (empty file), 4 h (a hard
// link as the case makes it), 5 z (file): each hard-link property here is refused when the
// header is read, and nothing is extracted; YkDec, which skips the property, reads on.
TEST(YkHardLinksTest, HostileHardLinkPropertiesRefuseTheHeader) {
  struct Case {
    const char* what;
    uint32_t to;
    std::string hData;  // the hard link's own bytes
  };
  const std::vector<Case> cases = {
      {"forward", 5, ""},          {"to itself", 4, ""},       {"to a directory", 0, ""},
      {"to a symbolic link", 2, ""}, {"out of range", 99, ""}, {"with data of its own", 1, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriterEntry link = tools::fileEntry("l", std::string("f"));
    link.isLink = true;
    WriterEntry h = tools::fileEntry("h", c.hData);
    h.hardLinkTo = c.to;
    ToolDir dir;
    writeArchiveFile(dir / "a.yk", {tools::dirEntry("d"), tools::fileEntry("f", std::string("data")),
                                    link, tools::fileEntry("e", std::string()), h,
                                    tools::fileEntry("z", std::string("zz"))});
    const ToolRun listed = dir.yk({"list", "a.yk"});
    EXPECT_EQ(listed.status, 2);
    EXPECT_TRUE(contains(listed.err, "the header is damaged: its file metadata is invalid"))
        << listed.err;
    fs::create_directory(dir / "out");
    EXPECT_EQ(dir.yk({"extract", "-C", "out", "a.yk"}).status, 2);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_EQ(dir.run("YkDec", {"l", "a.yk"}).status, 0);
  }
}

}  // namespace
}  // namespace ykdec::test
