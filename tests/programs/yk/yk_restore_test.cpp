// yk list, yk test and yk extract run as processes: round trips of a real tree, hostile
// archives against a sentinel tree outside the extraction folder, damaged archives, and
// the same results for every thread count.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extract/handmade_archive.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"
#include "yk_run.h"

namespace ykdec::test {
namespace {

namespace fs = std::filesystem;
using tools::WriterEntry;

// Every entry below `root` (links not followed): kind, permissions, size, time with
// nanoseconds, and the bytes or the link target.
std::map<std::string, std::string> treeState(const fs::path& root, bool withTimes = true) {
  // The result maps each path relative to root to one line of state, so trees in different places
  // compare equal when their contents do. A root that does not exist gives an empty map, and
  // root's own mode and time are not recorded.
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  // The iterator does not descend into linked directories by default, so a link to a directory is
  // one entry and nothing behind it is read.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
    std::ostringstream s;
    // st_mode is printed whole, file type bits included, so a link and a regular file never look
    // alike. The switch back to decimal is needed because the base sticks to the stream.
    s << std::oct << st.st_mode << std::dec << ' ' << st.st_size;
    if (withTimes && !S_ISDIR(st.st_mode)) s << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
    if (withTimes && S_ISDIR(st.st_mode)) s << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
      s << " -> " << fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      // Inserting an empty file's buffer writes no characters and sets failbit on s. That does no
      // harm as long as this stays the last thing written to s.
      s << ' ' << in.rdbuf();
    }
    out[fs::relative(it->path(), root).string()] = s.str();
  }
  return out;
}

// UTIME_OMIT leaves the access time alone, and AT_SYMLINK_NOFOLLOW stamps the link itself, which
// is what makes a dangling link work and keeps a link's target from being restamped. A failed
// ASSERT here leaves only this helper, not the calling test.
void setTime(const fs::path& p, int64_t seconds, long nanos) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before a caller sets its time or starts a process that reads it.
void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

void writeArchiveFile(const fs::path& p, const std::vector<WriterEntry>& entries,
                      const tools::TestWriterOptions& options = {}) {
  const std::vector<uint8_t> bytes = tools::writeArchive(entries, options);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

// A link's target travels as the entry's data; the flag alone tells it from a file with those
// bytes.
WriterEntry linkEntry(const std::string& name, const std::string& target) {
  WriterEntry e = tools::fileEntry(name, target);
  e.isLink = true;
  return e;
}

// rfind with position 0 can match only at the start of the name, so this tests for a prefix.
// Subdirectories are searched too.
bool anyTemporaryLeft(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().rfind(".yk-part-", 0) == 0) return true;
  }
  return false;
}

// A tree with every kind of entry, its times set last so that directories keep theirs.
void makeRichTree(const fs::path& src) {
  fs::create_directories(src / "nested/deeper/deepest");
  fs::create_directories(src / "empty-dir");
  writeBytes(src / "nested/deeper/deepest/leaf.txt", "leaf\n");
  writeBytes(src / "empty-file", "");
  writeBytes(src / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(src / "run.sh", static_cast<fs::perms>(0755));
  writeBytes(src / "secret", "s\n");
  fs::permissions(src / "secret", static_cast<fs::perms>(0600));
  writeBytes(src / "na\xC3\xAFve-\xE6\x97\xA5\xE6\x9C\xAC.txt", "utf-8\n");
  std::string big;
  // The lines run 0, 7919, 5831 and so on, and repeat after 10007 of them, so the file is the same
  // on every run. The largest product, 19999 * 7919, still fits an int.
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007) + "\n";
  writeBytes(src / "nested/big.txt", big);
  fs::create_symlink("run.sh", src / "link-to-file");
  fs::create_symlink("nested/deeper", src / "link-to-dir");
  // The target is missing on purpose: the link must be archived and restored from its own text,
  // without its target being opened.
  fs::create_symlink("does/not/exist", src / "dangling");
  fs::permissions(src / "nested/deeper", static_cast<fs::perms>(0750));
  int64_t t = 1600000000;
  for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator();
       ++it) {
    // Steps of 1000 seconds give the entries different times, so a time restored to the wrong
    // entry shows up. The directories stamped here get their final times below.
    setTime(it->path(), t, 123456789);
    t += 1000;
  }
  // Directories after their contents, deepest first.
  setTime(src / "nested/deeper/deepest", 1500000001, 1);
  setTime(src / "nested/deeper", 1500000002, 2);
  // 999999999 is the largest valid nanosecond value: rounding it would carry into the next second
  // and dropping it would leave 0, and either one makes treeState differ.
  setTime(src / "nested", 1500000003, 999999999);
  setTime(src / "empty-dir", 1500000004, 4);
}

// Creates an archive from a real tree, extracts it and compares both trees, then checks test and
// list on the same archive. -p is needed because the comparison includes permissions, which the
// umask could otherwise change.
TEST(YkRestoreTest, RoundTripOfARealTree) {
  ToolDir dir;
  makeRichTree(dir / "src");
  ASSERT_EQ(dir.yk({"create", "a.yk", "src"}).status, 0);
  fs::create_directory(dir / "out");
  const ToolRun extracted = dir.yk({"extract", "-p", "-C", "out", "a.yk"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(treeState(dir / "out/src"), treeState(dir / "src"));
  // diff is a second opinion that does not depend on treeState. The quotes keep the paths whole in
  // the shell, and --no-dereference compares links by their targets, so the dangling one is no
  // error.
  EXPECT_EQ(std::system(("diff -r --no-dereference '" + (dir / "src").string() + "' '" +
                         (dir / "out/src").string() + "'")
                            .c_str()),
            0);
  EXPECT_FALSE(anyTemporaryLeft(dir / "out"));

  const ToolRun tested = dir.yk({"test", "a.yk"});
  EXPECT_EQ(tested.status, 0) << tested.err;
  EXPECT_NE(tested.out.find("0 damaged"), std::string::npos) << tested.out;

  // The pattern takes in link-to-file and link-to-dir but not dangling, which the JSON listing
  // then asks for by its full name.
  const ToolRun listed = dir.yk({"list", "-l", "a.yk", "src/link-*"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("lrwxrwxrwx"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("src/link-to-file -> run.sh"), std::string::npos) << listed.out;
  const ToolRun json = dir.yk({"list", "--json", "a.yk", "src/dangling"});
  EXPECT_NE(json.out.find("\"target\": \"does/not/exist\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"blocks\": ["), std::string::npos) << json.out;
}

// Without -p the umask is taken off and the set-user-ID, set-group-ID and sticky bits are
// dropped (an untrusted archive must not plant a set-ID program); -p keeps the stored bits.
TEST(YkRestoreTest, PermissionsLoseTheUmaskAndSetIdBitsUnlessPreserved) {
  struct Case {
    const char* name;
    uint32_t stored;  // 0: no mode stored
    bool dir;
    uint32_t masked;     // without -p, umask 027
    uint32_t preserved;  // with -p
  };
  // The masked column is the stored mode without its top three bits and without 027: 04777 becomes
  // 0777, then 0750. Entries with no stored mode start from 0666 for a file and 0777 for a
  // directory, giving 0640 and 0750, and -p changes nothing for them.
  const Case cases[] = {
      {"setuid", 04777, false, 0750, 04777},
      {"setgid", 02755, false, 0750, 02755},
      {"all-three", 07755, false, 0750, 07755},
      {"plain", 0, false, 0640, 0640},
      {"sticky-dir", 01777, true, 0750, 01777},
      {"setgid-dir", 02775, true, 0750, 02775},
      {"d", 0, true, 0750, 0750},
  };
  ToolDir dir;
  std::vector<WriterEntry> entries;
  for (const Case& c : cases) {
    WriterEntry e = c.dir ? tools::dirEntry(c.name) : tools::fileEntry(c.name, std::string("x"));
    // The mode is set only when the case has one, so that a 0 in the table stands for an entry
    // without a mode and not for mode 0000.
    if (c.stored != 0) e.mode = c.stored;
    entries.push_back(e);
  }
  writeArchiveFile(dir / "a.yk", entries);
  // Child processes inherit the umask, so it has to be set before both runs. No ASSERT stands
  // between this line and the restore, as an early return would leave 027 in force for later
  // tests.
  const mode_t old = ::umask(027);
  fs::create_directories(dir / "u");
  fs::create_directories(dir / "p");
  const ToolRun masked = dir.yk({"extract", "-C", "u", "a.yk"});
  const ToolRun kept = dir.yk({"extract", "-p", "-C", "p", "a.yk"});
  ::umask(old);
  EXPECT_EQ(masked.status, 0) << masked.err;
  EXPECT_EQ(kept.status, 0) << kept.err;
  // lstat reports on the entry itself, and 07777 keeps the set-ID and sticky bits along with the
  // permissions while dropping the file type.
  auto mode = [](const fs::path& p) {
    struct stat st;
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mode(dir / "u" / c.name), c.masked);
    EXPECT_EQ(mode(dir / "p" / c.name), c.preserved);
  }
}

// Each case: an archive made by the writer, what stands in DIR before, the options. After
// the run the sentinel tree outside DIR is unchanged.
TEST(YkRestoreTest, HostileArchivesNeverReachOutsideTheFolder) {
  struct Case {
    const char* what;
    std::vector<WriterEntry> entries;
    // Runs once dir and outside exist but before the archive is written and extracted. It is a
    // plain function pointer, so the lambdas in the table cannot capture anything.
    void (*prepare)(const ToolDir&);
    std::vector<std::string> options;
    int status;
    std::string message;  // expected on standard error
  };
  auto none = [](const ToolDir&) {};
  // The names are chosen so that a slip would touch the sentinel: from dir, a/../../outside/new
  // climbs to dir's parent and would add a file there. With the hard link, writing in place would
  // change outside/target too, so the run passes only if the name h gets a new file. In the case
  // of the link entry, link a is the one that gives way: its name is taken and kept even though
  // --overwrite is given.
  const std::vector<Case> cases = {
      {"absolute name", {tools::fileEntry("/outside/target", std::string("evil"))}, none, {}, 0,
       "yk: removing leading '/' from member names"},
      {"dot-dot component", {tools::fileEntry("../outside/target", std::string("evil"))}, none,
       {}, 1, "../outside/target: refused: its name has a '..' component"},
      {"dot-dot deeper", {tools::fileEntry("a/../../outside/new", std::string("evil"))}, none,
       {"--overwrite"}, 1, "refused: its name has a '..' component"},
      {"link in DIR at a file's name", {tools::fileEntry("x", std::string("evil"))},
       [](const ToolDir& d) { fs::create_symlink("../outside/target", d / "dir/x"); }, {}, 1,
       "x: exists, kept (--overwrite replaces it)"},
      {"link in DIR at a file's name, overwriting", {tools::fileEntry("x", std::string("evil"))},
       [](const ToolDir& d) { fs::create_symlink("../outside/target", d / "dir/x"); },
       {"--overwrite"}, 0, ""},
      {"link in DIR at a parent's name", {tools::fileEntry("p/target", std::string("evil"))},
       [](const ToolDir& d) { fs::create_directory_symlink("../outside", d / "dir/p"); },
       {"--overwrite"}, 1, "p/target: refused: a symbolic link or a non-directory stands in its path"},
      {"link entry, then entries below it",
       {linkEntry("a", "../outside"), tools::fileEntry("a/target", std::string("evil")),
        tools::dirEntry("a/sub"), linkEntry("b", "/"), tools::fileEntry("b/tmp/evil", std::string("x"))},
       none, {"--overwrite"}, 1, "a: exists, kept (--overwrite replaces it)"},
      {"overwriting a file hard-linked outside", {tools::fileEntry("h", std::string("evil"))},
       [](const ToolDir& d) { fs::create_hard_link(d / "outside/target", d / "dir/h"); },
       {"--overwrite"}, 0, ""},
      {"control bytes in names",
       {tools::fileEntry("esc\x1b[2Jname", std::string("a")), tools::fileEntry("new\nline", std::string("b")),
        tools::fileEntry("../\x1b]0;x\x07", std::string("c"))},
       none, {}, 1, "../\\x1b]0;x\\x07: refused: its name has a '..' component"},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(std::string(c.what) + ", -T " + threads);
      // A new folder for each case and thread count keeps the files of one run from deciding what
      // the next one finds.
      ToolDir d;
      fs::create_directories(d / "dir");
      fs::create_directories(d / "outside/sub");
      writeBytes(d / "outside/target", "sentinel\n");
      writeBytes(d / "outside/sub/f", "inner\n");
      c.prepare(d);
      writeArchiveFile(d / "a.yk", c.entries);
      // Taken after prepare, so that only the extraction can make a difference. Times are
      // included, so even a rewrite of the sentinel with the same bytes is noticed.
      const auto before = treeState(d / "outside");
      std::vector<std::string> args = {"extract", "-T", threads, "-C", "dir"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back("a.yk");
      const ToolRun r = d.yk(args);
      EXPECT_EQ(r.status, c.status) << r.err;
      // An empty message is found at position 0 of any text, so cases with "" put no condition on
      // standard error.
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      // Names must reach the terminal escaped: the text \x1b with its backslash is fine, the raw
      // escape byte is not.
      EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
      EXPECT_EQ(treeState(d / "outside"), before);
      EXPECT_FALSE(anyTemporaryLeft(d / "dir"));
    }
  }
}

// Three files per Copy block; the middle member of block 0 changed, or block 1's RCM
// stream damaged.
struct DamagedArchive {
  std::vector<uint8_t> bytes;
};

// File i holds 300 + 50 * i multiples of i + 3, so f0 starts 0,3,6 and f1 starts 0,4,8. Sizes and
// contents all differ, and a second call gives the same bytes, which damagedArchive relies on.
std::vector<WriterEntry> nineFiles() {
  std::vector<WriterEntry> out;
  for (int i = 0; i < 9; ++i) {
    std::string text;
    for (int k = 0; k < 300 + 50 * i; ++k) text += std::to_string(k * (i + 3)) + ",";
    out.push_back(tools::fileEntry("f" + std::to_string(i), text));
  }
  return out;
}

std::vector<uint8_t> damagedArchive(tools::WriterMethod method) {
  tools::TestWriterOptions options;
  options.method = method;
  // Three blocks of three members: f0 to f2, f3 to f5 and f6 to f8. The expected messages and file
  // lists in the tests depend on this split.
  options.blockMemberCounts = {3, 3, 3};
  tools::ArchiveLayout layout;
  std::vector<uint8_t> bytes = tools::writeArchive(nineFiles(), options, &layout);
  if (method == tools::WriterMethod::copy) {
    // A Copy block holds its members back to back, so skipping f0's size and 10 more bytes lands
    // inside f1. Its text starts 0,4,8,12,16 and the 6 there turns from 0x36 into 0x16; no size
    // changes, so only a CRC can tell.
    bytes[layout.blockPackedOffsets[0] + nineFiles()[0].data.size() + 10] ^= 0x20;
  } else {
    // Only the second half of the packed block is overwritten, so its last member, f5, is sure to
    // be hit, while its first members may still decode.
    for (uint64_t k = layout.blockPackedSizes[1] / 2; k < layout.blockPackedSizes[1]; ++k)
      bytes[layout.blockPackedOffsets[1] + k] = static_cast<uint8_t>(k * 37);
  }
  return bytes;
}

TEST(YkRestoreTest, DamageIsReportedEntryByEntryAndNothingDamagedLands) {
  ToolDir d;
  const std::vector<uint8_t> copy = damagedArchive(tools::WriterMethod::copy);
  std::ofstream(d / "copy.yk", std::ios::binary)
      .write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
  const ToolRun tested = d.yk({"test", "copy.yk"});
  EXPECT_EQ(tested.status, 1);
  // The block's mismatch is reported first, then the one member whose own CRC fails. f0 and f2
  // share the block but have good CRCs of their own, so they are not named and still land below.
  EXPECT_EQ(tested.err, "yk: block 0 (files 0-2): CRC mismatch\nyk: f1: CRC mismatch\n");
  EXPECT_NE(tested.out.find("9 files"), std::string::npos) << tested.out;
  EXPECT_NE(tested.out.find("1 damaged"), std::string::npos) << tested.out;
  fs::create_directory(d / "out");
  const ToolRun extracted = d.yk({"extract", "-C", "out", "copy.yk"});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err, tested.err);
  EXPECT_EQ(d.list("out"), (std::vector<std::string>{"f0", "f2", "f3", "f4", "f5", "f6", "f7", "f8"}));

  const std::vector<uint8_t> rcm = damagedArchive(tools::WriterMethod::rcm);
  std::ofstream(d / "rcm.yk", std::ios::binary)
      .write(reinterpret_cast<const char*>(rcm.data()), static_cast<std::streamsize>(rcm.size()));
  const ToolRun rcmTested = d.yk({"test", "rcm.yk"});
  EXPECT_EQ(rcmTested.status, 1);
  // Only the start of the line is fixed, since the reason depends on where the decoder trips over
  // the damage. For the same reason nothing is asked about f3 and f4.
  EXPECT_EQ(rcmTested.err.rfind("yk: block 1 (files 3-5): ", 0), 0u) << rcmTested.err;
  EXPECT_NE(rcmTested.err.find("yk: f5: "), std::string::npos) << rcmTested.err;
  fs::create_directory(d / "rcm-out");
  const ToolRun rcmExtracted = d.yk({"extract", "-C", "rcm-out", "rcm.yk"});
  EXPECT_EQ(rcmExtracted.status, 1);
  EXPECT_FALSE(fs::exists(d / "rcm-out/f5"));
  // f6 opens block 2, so this shows that a broken block does not stop the ones after it.
  EXPECT_TRUE(fs::exists(d / "rcm-out/f6"));
  EXPECT_FALSE(anyTemporaryLeft(d / "rcm-out"));

  std::vector<uint8_t> header = copy;
  // The header stands at the end of the file, so a flipped bit three bytes from the end falls in
  // it. The status is then 2, as for a missing archive, while damaged members give 1.
  header[header.size() - 3] ^= 1;
  std::ofstream(d / "header.yk", std::ios::binary)
      .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  const ToolRun bad = d.yk({"test", "header.yk"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("header is damaged"), std::string::npos) << bad.err;
  EXPECT_EQ(d.yk({"list", "missing.yk"}).status, 2);
}

// Blocks larger than --memory are streamed: the same files land, a damaged
// member never does, at one thread and several.
TEST(YkRestoreTest, BlocksBeyondTheMemoryBudgetStreamWithTheSameVerdicts) {
  ToolDir d;
  for (const auto method : {tools::WriterMethod::copy, tools::WriterMethod::rcm}) {
    const std::vector<uint8_t> bytes = damagedArchive(method);
    std::ofstream(d / "a.yk", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fs::create_directory(d / "whole");
    // These three runs without --memory are the reference for the runs with a budget below.
    const ToolRun whole = d.yk({"extract", "-C", "whole", "a.yk"});
    const ToolRun wholeTest = d.yk({"test", "a.yk"});
    const ToolRun wholeOut = d.yk({"extract", "-c", "a.yk"});
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(threads);
      // 1K is less than even the smallest member: f0 has 300 numbers with 862 digits and 300
      // commas, 1162 bytes. Every block is therefore over the budget.
      const ToolRun tested = d.yk({"test", "-T", threads, "--memory", "1K", "a.yk"});
      EXPECT_EQ(tested.status, 1);
      EXPECT_EQ(tested.out, wholeTest.out);
      const ToolRun out = d.yk({"extract", "-c", "-T", threads, "--memory", "1K", "a.yk"});
      EXPECT_EQ(out.status, wholeOut.status);
      EXPECT_EQ(out.out, wholeOut.out);  // members held and checked before they go out
      if (method == tools::WriterMethod::copy) {
        // The two lines are looked for separately, so their order is left open here.
        EXPECT_NE(tested.err.find("f1: CRC mismatch\n"), std::string::npos) << tested.err;
        EXPECT_NE(tested.err.find("block 0 (files 0-2): CRC mismatch\n"), std::string::npos);
      }
      // The previous pass leaves its files in out. Removing a folder that does not exist yet is no
      // error.
      fs::remove_all(d / "out");
      fs::create_directory(d / "out");
      const ToolRun extracted =
          d.yk({"extract", "-T", threads, "--memory", "1K", "-C", "out", "a.yk"});
      EXPECT_EQ(extracted.status, whole.status);
      EXPECT_EQ(d.list("out"), d.list("whole"));
      // Modes, sizes and bytes must agree; times are left out because the two trees come from
      // separate runs.
      EXPECT_EQ(treeState(d / "out", false), treeState(d / "whole", false));
      EXPECT_FALSE(anyTemporaryLeft(d / "out"));
    }
    // The second method starts with an empty reference folder, or files kept from the first would
    // hide a difference.
    fs::remove_all(d / "whole");
  }
}

TEST(YkRestoreTest, EveryThreadCountGivesTheSameResults) {
  for (const auto method : {tools::WriterMethod::copy, tools::WriterMethod::rcm}) {
    ToolDir d;
    const std::vector<uint8_t> bytes = damagedArchive(method);
    std::ofstream(d / "a.yk", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    writeArchiveFile(d / "good.yk", nineFiles());
    for (const char* archive : {"a.yk", "good.yk"}) {
      std::vector<ToolRun> tests;
      std::vector<ToolRun> extracts;
      std::vector<std::map<std::string, std::string>> trees;
      std::vector<ToolRun> streams;
      int k = 0;
      // The option is held as a list of words so that the last choice can be empty, which runs the
      // tool with its default thread count.
      for (const std::vector<std::string>& threads :
           {std::vector<std::string>{"-T", "1"}, std::vector<std::string>{"-T", "2"},
            std::vector<std::string>{}}) {
        const std::string out = "out" + std::to_string(k++);
        fs::create_directory(d / out);
        std::vector<std::string> t = {"test"};
        t.insert(t.end(), threads.begin(), threads.end());
        t.push_back(archive);
        tests.push_back(d.yk(t));
        std::vector<std::string> e = {"extract", "-C", out};
        e.insert(e.end(), threads.begin(), threads.end());
        e.push_back(archive);
        extracts.push_back(d.yk(e));
        trees.push_back(treeState(d / out, false));
        std::vector<std::string> c = {"extract", "-c"};
        c.insert(c.end(), threads.begin(), threads.end());
        c.push_back(archive);
        streams.push_back(d.yk(c));
      }
      // The run with -T 1 is the reference. Status, output and messages must match it exactly, so
      // the order of messages may not depend on which thread finishes first.
      for (size_t i = 1; i < tests.size(); ++i) {
        EXPECT_EQ(tests[i].status, tests[0].status);
        EXPECT_EQ(tests[i].out, tests[0].out);
        EXPECT_EQ(tests[i].err, tests[0].err);
        EXPECT_EQ(extracts[i].status, extracts[0].status);
        EXPECT_EQ(extracts[i].err, extracts[0].err);
        EXPECT_EQ(trees[i], trees[0]);
        EXPECT_EQ(streams[i].out, streams[0].out);
        EXPECT_EQ(streams[i].status, streams[0].status);
      }
      // Ties the comparison to a known result: without it, runs that all failed in the same way
      // would pass.
      EXPECT_EQ(tests[0].status, std::string(archive) == "good.yk" ? 0 : 1);
    }
  }
}

TEST(YkRestoreTest, PatternsSelectNamesAndWholeDirectories) {
  ToolDir d;
  writeArchiveFile(d / "a.yk", {tools::dirEntry("docs"), tools::fileEntry("docs/a.md", std::string("a")),
                                tools::fileEntry("docs/sub/b.md", std::string("b")),
                                tools::fileEntry("top.txt", std::string("t"))});
  const ToolRun docs = d.yk({"list", "a.yk", "docs"});
  EXPECT_EQ(docs.status, 0);
  // Naming a directory selects it and everything below it, at any depth. Sizes are right-aligned
  // in ten columns.
  EXPECT_EQ(docs.out, "         0  docs\n         1  docs/a.md\n         1  docs/sub/b.md\n");
  // A pattern without a match makes the status 1 but does not hold back what the other pattern
  // found.
  const ToolRun glob = d.yk({"list", "a.yk", "*.txt", "nothing*"});
  EXPECT_EQ(glob.status, 1);
  EXPECT_EQ(glob.out, "         1  top.txt\n");
  EXPECT_EQ(glob.err, "yk: nothing*: no entry matches\n");
  // The ? stands for one character, so docs/a.md matches and docs/sub/b.md does not. The two
  // contents follow each other with nothing between them.
  const ToolRun bytes = d.yk({"extract", "-c", "a.yk", "docs/?.md", "top.txt"});
  EXPECT_EQ(bytes.status, 0);
  EXPECT_EQ(bytes.out, "at");
}

// A chain of 3,000 directories with a file at the bottom: every entry lies below the one
// before it, so a walk from DIR for every entry costs the square of the depth (half a
// minute here), while keeping the walked directories open costs one open per level.
TEST(YkRestoreTest, ADeepChainOfDirectoriesExtracts) {
  constexpr int DEPTH = 3000;
  ToolDir d;
  std::vector<WriterEntry> entries;
  std::string path;
  for (int i = 0; i < DEPTH; ++i) {
    // Builds d, d/d, d/d/d and so on. The last directory's name is 2 * 3000 - 1 = 5999 bytes long,
    // and all the names together come to 9,000,000 bytes.
    path += i == 0 ? "d" : "/d";
    WriterEntry dir = tools::dirEntry(path);
    // The owner's bits are needed to walk down the chain, and a umask that takes away only group
    // and other bits leaves 0700 as it is, so the mode can be checked exactly.
    dir.mode = 0700;
    entries.push_back(dir);
  }
  entries.push_back(tools::fileEntry(path + "/leaf", std::string("bottom\n")));
  writeArchiveFile(d / "deep.yk", entries);
  fs::create_directory(d / "out");
  const ToolRun r = d.yk({"extract", "-C", "out", "deep.yk"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Walked with descriptors: the path is longer than PATH_MAX.
  int fd = ::open((d / "out").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < DEPTH && fd >= 0; ++i) {
    struct stat st;
    ASSERT_EQ(::fstatat(fd, "d", &st, AT_SYMLINK_NOFOLLOW), 0) << i;
    ASSERT_TRUE(S_ISDIR(st.st_mode)) << i;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << i;
    // The child has to be opened before its parent is closed, because the name is looked up
    // relative to fd. At most two of these descriptors are open at once, whatever the depth.
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ::close(fd);
    fd = next;
  }
  // The loop also ends when a directory cannot be opened, and that failure is caught here.
  ASSERT_GE(fd, 0);
  // The zeros end the string after the 7 bytes read, so it can be compared as text.
  char bytes[16] = {};
  const int leaf = ::openat(fd, "leaf", O_RDONLY);
  EXPECT_EQ(::read(leaf, bytes, sizeof bytes), 7);
  EXPECT_EQ(std::string(bytes), "bottom\n");
  ::close(leaf);
  ::close(fd);
}

// A header that describes a stored block of 4 GiB and more over a file of a few
// hundred bytes: what only the header gives is right, the rest is missing.
TEST(YkRestoreTest, SizesOf4GiBAndMoreAreListedWholeAndYkDecListsTheirLowWords) {
  constexpr uint64_t BIG = uint64_t{1} << 32;
  HandBlock block;
  block.packed.assign(16, 'x');
  // The header claims 4294967312 packed bytes while only 16 are there. The claim agrees with the
  // output size and with the sum of the member sizes, so the header does not contradict itself.
  block.packedSizeField = BIG + 16;
  block.outSize = BIG + 16;
  block.memberSizes = {16, BIG};
  // small gets the true CRC of its 16 bytes and must pass; big's value is arbitrary, since its
  // data ends long before a CRC could be compared.
  block.memberCrcs = {tools::writerCrc(block.packed.data(), 16), 0x12345678};
  block.names = {"small", "big"};
  const std::vector<uint8_t> bytes = handArchive(block);
  ToolDir d;
  d.write("a.yk", std::string(bytes.begin(), bytes.end()));

  const ToolRun listed = d.yk({"list", "a.yk"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "        16  small\n4294967296  big\n");
  const ToolRun json = d.yk({"list", "--json", "a.yk"});
  for (const char* field : {"\"size\": 4294967296", "\"packed_size\": 4294967312",
                            "\"output_size\": 4294967312"})
    EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;

  // The block is read from the archive: "small" is there, "big" is not.
  const ToolRun tested = d.yk({"test", "a.yk"});
  EXPECT_EQ(tested.status, 1);
  // The byte total is the header's, 16 + 4294967296, and counts big although its data is missing.
  EXPECT_NE(tested.out.find("2 files, 4294967312 bytes, 1 damaged"), std::string::npos)
      << tested.out;
  EXPECT_NE(tested.err.find("big: data corrupt or archive truncated"), std::string::npos)
      << tested.err;
  // Asking for small alone succeeds: the missing rest of its block matters only when big is wanted
  // too, as in the next run.
  const ToolRun small = d.yk({"extract", "--stdout", "a.yk", "small"});
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.out, std::string(16, 'x'));
  fs::create_directory(d / "out");
  const ToolRun tree = d.yk({"extract", "-C", "out", "a.yk"});
  EXPECT_EQ(tree.status, 1);
  EXPECT_NE(tree.err.find("big: data corrupt or archive truncated"), std::string::npos) << tree.err;
  EXPECT_EQ(d.list("out"), std::vector<std::string>{"small"});
  EXPECT_EQ(d.read("out/small"), std::string(16, 'x'));

  // A member above what the walk holds in memory is copied from the archive.
  HandBlock wide = block;
  wide.packed.resize(1536 * 1024);
  // i * 7 repeats every 256 bytes, so i / 4096 is added to make neighbouring 4096-byte pieces
  // differ: byte 0 is 0 and byte 4096 is 1. A piece copied twice or skipped then shows.
  for (size_t i = 0; i < wide.packed.size(); ++i)
    wide.packed[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  wide.packedSizeField = wide.outSize = BIG + wide.packed.size();
  wide.memberSizes = {wide.packed.size(), BIG};
  // big's CRC can be 0 because this archive is only asked for small.
  wide.memberCrcs = {tools::writerCrc(wide.packed.data(), wide.packed.size()), 0};
  const std::vector<uint8_t> wideBytes = handArchive(wide);
  d.write("b.yk", std::string(wideBytes.begin(), wideBytes.end()));
  const ToolRun copied = d.yk({"extract", "--stdout", "b.yk", "small"});
  EXPECT_EQ(copied.status, 0) << copied.err;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 1.5 MiB strings on a failure.
  EXPECT_TRUE(copied.out == std::string(wide.packed.begin(), wide.packed.end()));

  // YkDec keeps the low words: "big" is 0 bytes long to it.
  const ToolRun ykdec = d.run("YkDec", {"l", "a.yk"});
  EXPECT_NE(ykdec.out.find("        16  small"), std::string::npos) << ykdec.out;
  EXPECT_NE(ykdec.out.find("         0  big"), std::string::npos) << ykdec.out;
}

}  // namespace
}  // namespace ykdec::test
