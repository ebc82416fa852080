// yk_extract_tree: a writer-made tree comes back as it was stored, hostile
// names and links never reach outside the folder and are told, and a
// selection extracts only what it names.
#include <ykdec.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace {

namespace fs = std::filesystem;
using ykdec::tools::WriterEntry;
using Bytes = std::vector<uint8_t>;

// Extraction goes into "dest", one level below the temporary root, so a test can put things beside
// it and see whether an extraction reached them.
struct Folder {
  Folder() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/yk-capi-tree-XXXXXX";
    root = ::mkdtemp(pattern);
    fs::create_directory(root / "dest");
  }
  ~Folder() {
    std::error_code ignored;
    // The owner's rights are added to the root before removal, and errors go to `ignored`, since
    // an exception must not leave a destructor.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

// A file that cannot be opened gives an empty text too, so comparing with "" does not prove that
// an empty file exists.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

WriterEntry withMeta(WriterEntry e, uint32_t mode, int64_t seconds) {
  e.mode = mode;
  e.mtime = ykdec::tools::EntryTime{seconds, 0};
  return e;
}

WriterEntry linkTo(const std::string& name, const std::string& target) {
  WriterEntry e = ykdec::tools::fileEntry(name, target);
  e.isLink = true;
  return e;
}

// Every event as "kind:entry", in order.
struct Events {
  // "1:3" stands for an event of kind 1 about entry 3; an event without an entry ends in "-".
  static void record(void* user, const yk_extract_event* e) {
    static_cast<Events*>(user)->seen.push_back(std::to_string(e->kind) + ":" +
                                               (e->entry == YK_NONE ? "-" : std::to_string(e->entry)));
  }
  // The options hold this object's address as the user pointer, so it must outlive the extraction.
  // The fields are given by position, and a changed order in yk_extract_options would change their
  // meaning here.
  yk_extract_options options(int preserve = 0) {
    return yk_extract_options{0, preserve, 0, &Events::record, this};
  }
  std::vector<std::string> seen;
};

struct Open {
  // Keeps its own copy of the bytes, so a test can pass the temporary result of writeArchive. The
  // destructor closes the archive before that copy goes.
  explicit Open(const Bytes& b, const yk_allocator* allocator = nullptr) : bytes(b) {
    rc = yk_open_memory(bytes.data(), bytes.size(), allocator, &archive);
  }
  ~Open() { yk_close(archive); }
  Bytes bytes;
  yk_archive* archive = nullptr;
  int rc;
};

// Folders come before their content, and the tests address entries by this order: 0 is "d", 4 is
// the link and 5 is "top". Every entry has its own time, so a mix-up would show.
Bytes metadataTree() {
  using namespace ykdec::tools;
  return writeArchive({withMeta(dirEntry("d"), 0750, 1600000000),
                       withMeta(fileEntry("d/f", "file bytes\n"), 0640, 1500000000),
                       withMeta(dirEntry("d/empty"), 0700, 1400000000),
                       withMeta(fileEntry("d/zero", ""), 0604, 1300000000),
                       withMeta(linkTo("d/l", "f"), 0777, 1200000000),
                       withMeta(fileEntry("top", "top\n"), 0755, 1100000000)},
                      TestWriterOptions{});
}

TEST(CapiExtractTree, AWholeTreeComesBackWithItsMetadata) {
  Open opened(metadataTree());
  ASSERT_EQ(opened.rc, YK_OK);
  Folder folder;
  Events events;
  const yk_extract_options options = events.options(1);
  ASSERT_EQ(yk_extract_tree(opened.archive, (folder.root / "dest").c_str(), nullptr, 0, &options), YK_OK);
  // The link, entry 4, is made after the regular file 5 although it is stored before it.
  EXPECT_EQ(events.seen, (std::vector<std::string>{"0:0", "0:1", "0:2", "0:3", "0:5", "0:4"}));
  const fs::path d = folder.root / "dest";
  EXPECT_EQ(contents(d / "d/f"), "file bytes\n");
  EXPECT_EQ(contents(d / "d/zero"), "");
  EXPECT_EQ(contents(d / "top"), "top\n");
  EXPECT_EQ(fs::read_symlink(d / "d/l"), "f");
  struct Expected {
    const char* name;
    uint32_t mode;
    int64_t seconds;
  } expected[] = {{"d", 0750, 1600000000}, {"d/f", 0640, 1500000000}, {"d/empty", 0700, 1400000000},
                  {"d/zero", 0604, 1300000000}, {"top", 0755, 1100000000}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    struct stat st {};
    ASSERT_EQ(::lstat((d / e.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, e.mode);
    // Creating a file changes the time of its folder, so "d" can only have its stored time if that
    // is set after its content has been made.
    EXPECT_EQ(st.st_mtim.tv_sec, e.seconds);
  }
  struct stat link {};
  // lstat looks at the link itself and not at the file it points to.
  ASSERT_EQ(::lstat((d / "d/l").c_str(), &link), 0);
  EXPECT_EQ(link.st_mtim.tv_sec, 1200000000);

  // A second run keeps every existing entry and says so; directories are reused.
  events.seen.clear();
  EXPECT_EQ(yk_extract_tree(opened.archive, d.c_str(), nullptr, 0, &options), YK_E_INCOMPLETE);
  yk_error_info detail;
  EXPECT_EQ(yk_last_error(opened.archive, &detail), YK_E_INCOMPLETE);
  // The detail names the first entry that was kept, "d/f". The folder "d" before it was reused
  // without counting as a miss.
  EXPECT_EQ(detail.entry, 1u);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"0:0", "1:1", "0:2", "1:3", "1:5", "1:4"}));
}

TEST(CapiExtractTree, HostileNamesAndLinksStayInsideAndAreTold) {
  using namespace ykdec::tools;
  // If the link "a" were made first, writing "a/target" would go through it into the folder beside
  // "dest". The third name tries the same directly.
  Open opened(writeArchive({linkTo("a", "../outside"), fileEntry("a/target", "evil"),
                            fileEntry("../outside/target", "evil"), fileEntry("/abs", "rooted")},
                           TestWriterOptions{}));
  ASSERT_EQ(opened.rc, YK_OK);
  Folder folder;
  fs::create_directory(folder.root / "outside");
  // The outside folder and its file really exist and overwriting is switched on below, so an
  // escape would succeed and change this text.
  std::ofstream(folder.root / "outside/target") << "sentinel\n";
  Events events;
  yk_extract_options options = events.options();
  options.overwrite = 1;
  EXPECT_EQ(yk_extract_tree(opened.archive, (folder.root / "dest").c_str(), nullptr, 0, &options),
            YK_E_INCOMPLETE);
  // The root warning first; "a/target" lands in a real folder "a", which
  // the link then may not replace; the ".." name is refused.
  EXPECT_EQ(events.seen, (std::vector<std::string>{"8:3", "0:1", "2:2", "0:3", "1:0"}));
  EXPECT_EQ(contents(folder.root / "outside/target"), "sentinel\n");
  EXPECT_EQ(fs::directory_iterator(folder.root / "outside")->path().filename(), "target");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder.root / "dest/a")));
  // The leading slash is dropped: "/abs" is placed inside the destination.
  EXPECT_EQ(contents(folder.root / "dest/abs"), "rooted");
  yk_error_info detail;
  EXPECT_EQ(yk_last_error(opened.archive, &detail), YK_E_INCOMPLETE);
  // Entry 2 is the first event that counts as a failure. The warning about entry 3 came earlier
  // but that entry was extracted, and the refused link came last.
  EXPECT_EQ(detail.entry, 2u);

  // The destination folder itself has to exist; it is not created.
  EXPECT_EQ(yk_extract_tree(opened.archive, (folder.root / "missing").c_str(), nullptr, 0, nullptr),
            YK_E_DESTINATION);
  EXPECT_EQ(yk_extract_tree(opened.archive, nullptr, nullptr, 0, nullptr), YK_E_INVALID_ARGUMENT);
  EXPECT_EQ(yk_extract_tree(nullptr, "x", nullptr, 0, nullptr), YK_E_INVALID_ARGUMENT);
}

TEST(CapiExtractTree, OnlyTheSelectedEntries) {
  Open opened(metadataTree());
  ASSERT_EQ(opened.rc, YK_OK);
  Folder folder;
  const fs::path d = folder.root / "dest";
  // The order of the selection is not the archive's order, which must not matter.
  const uint32_t wanted[] = {5, 1};
  ASSERT_EQ(yk_extract_tree(opened.archive, d.c_str(), wanted, 2, nullptr), YK_OK);
  EXPECT_EQ(contents(d / "top"), "top\n");
  // The folder "d" is entry 0 and not selected, yet it has to be made to hold the file.
  EXPECT_EQ(contents(d / "d/f"), "file bytes\n");
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(d)) found.push_back(e.path().lexically_relative(d));
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"d", "d/f", "top"}));

  const uint32_t none[] = {0};
  // A list of length 0 selects nothing, while a null list in the other tests selects the whole
  // archive.
  EXPECT_EQ(yk_extract_tree(opened.archive, d.c_str(), none, 0, nullptr), YK_OK);
  // The tree has six entries, 0 to 5, so 6 is the first index out of range.
  const uint32_t beyond[] = {6};
  EXPECT_EQ(yk_extract_tree(opened.archive, d.c_str(), beyond, 1, nullptr), YK_E_RANGE);
}

// A hard link's entry is an empty file to yk_entry; the tree gets it as a second name of
// its file, and selected alone it is told as not made.
TEST(CapiExtractTree, HardLinksAreSecondNamesOfTheFileExtractedInTheSameCall) {
  using namespace ykdec::tools;
  WriterEntry second = fileEntry("b", "");
  // Refers to the file by its position in the list given to writeArchive.
  second.hardLinkTo = 0;
  Open opened(writeArchive({fileEntry("a", "shared\n"), second}, TestWriterOptions{}));
  ASSERT_EQ(opened.rc, YK_OK);
  yk_entry_info info;
  ASSERT_EQ(yk_entry(opened.archive, 1, &info), YK_OK);
  EXPECT_EQ(info.kind, YK_KIND_FILE);
  EXPECT_EQ(info.size, 0u);
  Folder folder;
  const fs::path d = folder.root / "dest";
  ASSERT_EQ(yk_extract_tree(opened.archive, d.c_str(), nullptr, 0, nullptr), YK_OK);
  struct stat a {};
  struct stat b {};
  ASSERT_EQ(::lstat((d / "a").c_str(), &a), 0);
  ASSERT_EQ(::lstat((d / "b").c_str(), &b), 0);
  // Equal inode numbers within one folder mean one file with two names, and not a copy with the
  // same text.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(contents(d / "b"), "shared\n");

  const fs::path alone = folder.root / "alone";
  fs::create_directory(alone);
  Events events;
  const yk_extract_options options = events.options();
  // The file it shares is not in this selection, so there is nothing the second name could be
  // given to.
  const uint32_t onlyTheLink[] = {1};
  EXPECT_EQ(yk_extract_tree(opened.archive, alone.c_str(), onlyTheLink, 1, &options),
            YK_E_INCOMPLETE);
  EXPECT_EQ(events.seen, (std::vector<std::string>{std::to_string(YK_EVENT_HARD_LINK_UNMADE) + ":1"}));
  EXPECT_TRUE(fs::is_empty(alone));
}

TEST(CapiExtractTree, EveryFailedAllocationGivesNoMemoryAndLeaksNothing) {
  using ykdec::test::TrackingAllocator;
  const Bytes bytes = metadataTree();
  bool completed = false;
  for (uint64_t k = 1; !completed && k < 1000; ++k) {
    SCOPED_TRACE(k);
    TrackingAllocator tracker;
    const yk_allocator allocator{
        [](void* user, size_t size) -> void* {
          return static_cast<TrackingAllocator*>(user)->alloc(static_cast<uint32_t>(size));
        },
        [](void* user, void* block) { static_cast<TrackingAllocator*>(user)->free(block); }, &tracker};
    Folder folder;
    int rc = YK_OK;
    {
      Open opened(bytes, &allocator);
      // The count starts after opening: if opening took 10 allocations, k = 1 fails the 11th. All
      // failures thus fall into the extraction or the close.
      tracker.failAt(k + tracker.allocations());
      if (opened.rc == YK_OK)
        rc = yk_extract_tree(opened.archive, (folder.root / "dest").c_str(), nullptr, 0, nullptr);
    }
    if (tracker.failed()) {
      EXPECT_EQ(rc, YK_E_NO_MEMORY);
    } else {
      // Only a successful run without an injected failure ends the search; the fresh folder in
      // each run keeps leftovers of a failed one out of it.
      completed = rc == YK_OK;
    }
    EXPECT_EQ(tracker.liveBlocks(), 0u);
    EXPECT_EQ(tracker.badFrees(), 0u);
  }
  EXPECT_TRUE(completed);
}

}  // namespace
