// The walk of a tree on disk: entries sorted by stored name with their kinds and metadata,
// and every node that cannot be stored left out with yk create's reason while the rest is
// taken; a file that changes before it is read fails its opener or reader with the reason.
#include "inputs/disk_walk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ykdec::inputs::DiskWalkOptions;
using ykdec::inputs::FileId;
using ykdec::tools::WriterEntry;

class DiskWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("disk_walk_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "tree/sub");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& path, const std::string& text) { std::ofstream(root_ / path) << text; }

  /// Walks root_/tree as "top"; the names taken and the skips, as "name: reason".
  std::vector<std::string> walk(const DiskWalkOptions& options, std::vector<WriterEntry>& entries) {
    std::vector<std::string> skips;
    const ykdec::inputs::WalkReporter report = [&skips](ykdec::inputs::Report,
                                                        const std::string& path,
                                                        const std::string& reason) {
      skips.push_back(fs::path(path).filename().string() + ": " + reason);
    };
    const ykdec::inputs::NameClaim claim = [this](const std::string& name) {
      return name != taken_;
    };
    EXPECT_FALSE(ykdec::inputs::walkTree((root_ / "tree").string(), "top", options, claim, report,
                                         entries));
    return skips;
  }

  fs::path root_;
  std::string taken_ = "top/taken";
};

/// Reads `entry` as the writer does, its opener and then its reader in small pieces, into
/// `bytes`; false when it fails. What it fails or warns with goes to `told` as
/// "[warning ]name: text".
bool readEntry(const WriterEntry& entry, std::string& bytes, std::vector<std::string>& told) {
  const std::string name = fs::path(entry.origin).filename().string();
  std::string failure;
  const std::unique_ptr<ykdec::tools::EntryReader> reader = entry.open(failure);
  if (!reader) {
    told.push_back(name + ": " + failure);
    return false;
  }
  uint8_t piece[4];
  for (;;) {
    const ptrdiff_t n = reader->read(piece, sizeof piece);
    if (n < 0) {
      told.push_back(name + ": " + reader->failure);
      return false;
    }
    if (n == 0) break;
    bytes.append(piece, piece + n);
  }
  if (!reader->warning.empty()) told.push_back("warning " + name + ": " + reader->warning);
  return true;
}

std::vector<std::string> namesOf(const std::vector<WriterEntry>& entries) {
  std::vector<std::string> names;
  for (const WriterEntry& e : entries) names.push_back(e.name);
  return names;
}

TEST_F(DiskWalkTest, EntriesComeSortedWithMetadataAndTheUnstorableAreToldAndLeftOut) {
  write("tree/b.txt", "bee");
  write("tree/sub/a.txt", "a");
  write("tree/taken", "an earlier input has this name");
  write("tree/skip.o", "excluded");
  write("tree/archive.yk", "the archive being written");
  write(std::string("tree/bad\xFF"), "not UTF-8");
  fs::create_symlink("b.txt", root_ / "tree/link");
  fs::create_symlink("..", root_ / "tree/sub/up");
  ::mkfifo((root_ / "tree/fifo").c_str(), 0600);
  ::chmod((root_ / "tree/b.txt").c_str(), 0640);
  struct stat archive {};
  ASSERT_EQ(::stat((root_ / "tree/archive.yk").c_str(), &archive), 0);
  DiskWalkOptions options;
  options.excludes = {"*.o"};
  options.leaveOut = {FileId{archive.st_dev, archive.st_ino}};
  std::vector<WriterEntry> entries;
  std::vector<std::string> skips = walk(options, entries);
  std::sort(skips.begin(), skips.end());
  EXPECT_EQ(skips, (std::vector<std::string>{
                       "bad\xFF: its name is not valid UTF-8",
                       "fifo: a FIFO",
                       "taken: an earlier input has the same stored name top/taken",
                   }));
  EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"top", "top/b.txt", "top/link", "top/sub",
                                                        "top/sub/a.txt", "top/sub/up"}));
  EXPECT_TRUE(entries[0].isDir);
  EXPECT_EQ(entries[1].mode, 0640u);
  EXPECT_TRUE(entries[1].mtime.has_value());
  EXPECT_EQ(entries[1].sourceSize, 3u);
  EXPECT_TRUE(entries[2].isLink);
  EXPECT_EQ(std::string(entries[2].data.begin(), entries[2].data.end()), "b.txt");

  // Following links, the one that leads back up is a loop; without metadata nothing is kept
  // but names and bytes, and a link is a file holding its target.
  options.dereference = true;
  options.metadata = false;
  entries.clear();
  skips = walk(options, entries);
  EXPECT_NE(std::find(skips.begin(), skips.end(),
                      "up: a symbolic link leads back into a directory above it"),
            skips.end());
  for (const WriterEntry& e : entries) {
    EXPECT_FALSE(e.mode || e.mtime || e.isLink) << e.name;
  }
}

TEST_F(DiskWalkTest, AFileIsReadOnlyAsItWasListed) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& file);
    bool stored;
    std::string told;  // "" for nothing
  };
  const Case cases[] = {
      {"gone.txt", [](const fs::path& f) { fs::remove(f); }, false,
       "gone.txt: vanished before it was read"},
      {"grows.txt", [](const fs::path& f) { std::ofstream(f, std::ios::app) << " and more"; },
       true, "warning grows.txt: grew while it was read; its first 9 bytes are stored (its size when listed)"},
      {"shrinks.txt", [](const fs::path& f) { std::ofstream(f) << "x"; }, false,
       "shrinks.txt: changed its size while it was being read"},
      {"swapped.txt",
       [](const fs::path& f) {
         // Renamed over it, so that the new file cannot take the freed inode number.
         const fs::path other = f.string() + ".new";
         std::ofstream(other) << "someone else";
         fs::rename(other, f);
       },
       false, "swapped.txt: was replaced by another file after it was listed"},
      {"linked.txt",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink("/etc/hostname", f);
       },
       false, "linked.txt: became a symbolic link after it was listed"},
      {"same.txt", [](const fs::path&) {}, true, ""},
  };
  for (const Case& c : cases) write(fs::path("tree") / c.name, "listed ok");
  std::vector<std::string> told;
  const ykdec::inputs::WalkReporter report = [&told](ykdec::inputs::Report,
                                                     const std::string& path,
                                                     const std::string& reason) {
    told.push_back("walk " + fs::path(path).filename().string() + ": " + reason);
  };
  std::vector<WriterEntry> entries;
  ASSERT_FALSE(ykdec::inputs::walkTree((root_ / "tree").string(), "", DiskWalkOptions{},
                                       [](const std::string&) { return true; }, report, entries));
  EXPECT_TRUE(told.empty());
  for (const Case& c : cases) {
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const WriterEntry& e) { return e.name == c.name; });
    ASSERT_NE(entry, entries.end()) << c.name;
    c.change(root_ / "tree" / c.name);
    told.clear();
    std::string bytes;
    EXPECT_EQ(readEntry(*entry, bytes, told), c.stored) << c.name;
    if (c.stored) {
      EXPECT_EQ(bytes, "listed ok");
    }
    EXPECT_EQ(told, c.told.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.told})
        << c.name;
  }
}

TEST_F(DiskWalkTest, TheNamesOfOneFileBecomeHardLinksToTheFirst) {
  write("tree/sub/z.txt", "shared");
  fs::create_hard_link(root_ / "tree/sub/z.txt", root_ / "tree/a.txt");
  fs::create_hard_link(root_ / "tree/sub/z.txt", root_ / "tree/m.txt");
  std::vector<WriterEntry> entries(2);  // entries of earlier calls: links count past them
  const ykdec::inputs::WalkReporter report = [](ykdec::inputs::Report, const std::string&,
                                                const std::string&) {};
  ASSERT_FALSE(ykdec::inputs::walkTree((root_ / "tree").string(), "t", DiskWalkOptions{},
                                       [](const std::string&) { return true; }, report, entries));
  ASSERT_EQ(namesOf(entries), (std::vector<std::string>{"", "", "t", "t/a.txt", "t/m.txt", "t/sub",
                                                        "t/sub/z.txt"}));
  EXPECT_FALSE(entries[3].hardLinkTo);
  EXPECT_EQ(entries[3].sourceSize, 6u);
  EXPECT_EQ(entries[4].hardLinkTo, 3u);
  EXPECT_EQ(entries[6].hardLinkTo, 3u);
  EXPECT_FALSE(entries[6].open);
}

TEST_F(DiskWalkTest, SeveralTreesAreOneWalkSortedAndLinkedAcrossThem) {
  // Two trees whose names interleave once sorted, one file linked from both, and a name
  // the second tree gives again.
  fs::create_directories(root_ / "other");
  write("tree/sub/z.txt", "shared");
  write("tree/sub/dup", "first");
  write("other/dup", "second");
  fs::create_hard_link(root_ / "tree/sub/z.txt", root_ / "other/a.txt");
  std::vector<std::string> told;
  DiskWalkOptions options;
  options.showName = [](const std::string& name) { return "<" + name + ">"; };
  std::set<std::string> names;
  ykdec::inputs::DiskWalk walk(
      options, [&names](const std::string& name) { return names.insert(name).second; },
      [&told](ykdec::inputs::Report, const std::string& path, const std::string& reason) {
        told.push_back(fs::path(path).filename().string() + ": " + reason);
      });
  EXPECT_FALSE(walk.addTree((root_ / "tree/sub").string(), "m"));
  EXPECT_FALSE(walk.addTree((root_ / "other").string(), "m"));  // the root's name is taken
  EXPECT_FALSE(walk.addTree((root_ / "other/a.txt").string(), "a"));
  EXPECT_FALSE(walk.addTree((root_ / "other/dup").string(), "m/dup"));
  std::vector<WriterEntry> entries = walk.finish();
  ASSERT_EQ(namesOf(entries), (std::vector<std::string>{"a", "m", "m/dup", "m/z.txt"}));
  EXPECT_EQ(told, (std::vector<std::string>{
                      "other: an earlier input has the same stored name <m>",
                      "dup: an earlier input has the same stored name <m/dup>"}));
  // The first name in stored order holds the bytes, whichever tree it came from.
  EXPECT_FALSE(entries[0].hardLinkTo);
  EXPECT_EQ(entries[0].sourceSize, 6u);
  EXPECT_EQ(entries[3].hardLinkTo, 0u);
  EXPECT_FALSE(entries[3].open);
  // When the first cannot be read, the report of it names it in that of each link to it.
  fs::remove(root_ / "other/a.txt");
  std::string failure;
  EXPECT_EQ(entries[0].open(failure), nullptr);
  told.clear();
  ykdec::inputs::reportUnread(
      entries, entries[0], failure, options,
      [&told](ykdec::inputs::Report, const std::string& path, const std::string& reason) {
        told.push_back(fs::path(path).filename().string() + ": " + reason);
      });
  EXPECT_EQ(told, (std::vector<std::string>{
                      "a.txt: vanished before it was read",
                      "z.txt: a hard link to <" + (root_ / "other/a.txt").string() +
                          ">, which could not be read"}));
  EXPECT_TRUE(walk.finish().empty());
}

}  // namespace
