// driver_process_test.cpp: what YkDec does as a process when memory, the output
// directory, the file system or its standard output fail it, and with names or links
// made to escape the current directory or to forge console output.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/process_limits.h"
#include "support/scratch_dir.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"
#include "writer/header_builder.h"

namespace ykdec::test {
namespace {

namespace fs = std::filesystem;
using tools::fileEntry;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

fs::path writeArchiveFile(const fs::path& dir, const std::vector<tools::WriterEntry>& entries) {
  tools::TestWriterOptions options;
  options.layout = tools::BlockLayout::blockPerFile;
  const fs::path path = dir / "archive.yk";
  writeFile(path, tools::writeArchive(entries, options));
  return path;
}

// The size test comes first because text.size() - tail.size() is unsigned and would wrap for a
// text shorter than tail.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

/// Every path below `root`, relative to it, sorted.
std::vector<std::string> treeOf(const fs::path& root) {
  // The iterator does not follow links to directories, so a link is listed as one entry. Its order
  // is unspecified, hence the sort before any comparison.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DriverProcess, HeaderTooLargeForMemoryReportsAllocationFailure) {
  ScratchDir dir;
  // A 4 GiB - 256 header that the address-space limit cannot supply.
  const fs::path archive = dir.path() / "huge.yk";
  // Only the signature header is written; the header it announces is not in the file. The failure
  // expected is the allocation, almost four times the 1 GiB limit, and not the missing bytes.
  writeFile(archive, tools::signatureHeader(0, 0xFFFFFF00u, 0));
  if (!addressSpaceLimitApplies(1ull << 30)) GTEST_SKIP() << "no address-space limit here";
  ChildOptions limits;
  limits.addressSpaceLimit = 1ull << 30;
  const ChildResult r = runYkDec({"t", archive.string()}, dir.path(), limits);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(endsWith(r.output, "\nERROR: can not allocate memory\n")) << r.output;
  EXPECT_EQ(r.output.find("ERROR #"), std::string::npos) << r.output;
}

TEST(DriverProcess, OutputNameThatIsADirectoryStopsExtraction) {
  ScratchDir dir;
  const fs::path archive = writeArchiveFile(
      dir.path(), {fileEntry("first.txt", "one"), fileEntry("sub/taken", "two"),
                   fileEntry("last.txt", "three")});
  // Extraction drops the directories of a stored name, so sub/taken goes to taken, where this
  // directory stands. What came before it stays on disk, and last.txt is never reached.
  fs::create_directory(dir.path() / "taken");
  const ChildResult r = runYkDec({"e", archive.string()}, dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(endsWith(r.output, "Extracting first.txt\nExtracting sub/taken\n"
                                 "ERROR: can not open output file\n\nERROR #5\n"))
      << r.output;
  EXPECT_EQ(readFile(dir.path() / "first.txt"), bytesOf("one"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
  EXPECT_FALSE(fs::exists(dir.path() / "last.txt"));
}

TEST(DriverProcess, WriteBeyondFileSizeLimitLeavesPartialFile) {
  // A file larger than the stream's buffer fails while it is written; a smaller one only
  // when its buffered bytes are flushed on closing.
  struct Case {
    size_t size;
    std::string message;
  };
  const std::vector<Case> cases = {{20000, "can not write output file"},
                                   {3000, "can not close output file"}};
  // The limit lies above the 5 bytes of small.txt and below both sizes of big.bin. It touches
  // neither the archive, which this process writes, nor the console text, which goes through a
  // pipe.
  constexpr uint64_t LIMIT = 2048;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScratchDir dir;
    std::vector<uint8_t> big(c.size);
    // The low byte of i * 7 gives a pattern that repeats only every 256 bytes: index 37 gives 259,
    // stored as 3. Bytes shifted by less than that would show in the comparison below.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    const fs::path archive =
        writeArchiveFile(dir.path(), {fileEntry("small.txt", "small"), fileEntry("big.bin", big),
                                      fileEntry("after.txt", "never")});
    ChildOptions limits;
    limits.fileSizeLimit = LIMIT;
    const ChildResult r = runYkDec({"e", archive.string()}, dir.path(), limits);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(endsWith(r.output, "Extracting big.bin\nERROR: " + c.message + "\n\nERROR #5\n"))
        << r.output;
    EXPECT_EQ(readFile(dir.path() / "small.txt"), bytesOf("small"));
    ASSERT_TRUE(fs::exists(dir.path() / "big.bin"));
    const std::vector<uint8_t> partial = readFile(dir.path() / "big.bin");
    EXPECT_LE(partial.size(), LIMIT);
    // Compares just as many bytes as were written, so what is on disk has to be an exact beginning
    // of the data; how much got out below the limit is left open.
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), big.begin()));
    EXPECT_FALSE(fs::exists(dir.path() / "after.txt"));
  }
}

TEST(DriverProcess, SymbolicLinkAtAnOutputNameIsRefused) {
  // out/a.txt is a link that leaves the current directory, to a file or to nothing.
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
    ScratchDir dir;
    const fs::path cwd = dir.path() / "out";
    fs::create_directory(cwd);
    if (!dangling) writeFile(dir.path() / "outside.txt", bytesOf("keep"));
    // The target is relative to the folder of the link, so out/a.txt leads to outside.txt beside
    // out. In the dangling round nothing is there, and an open that follows the link could create
    // it, which the tree comparison at the end would show.
    fs::create_symlink("../outside.txt", cwd / "a.txt");
    const fs::path archive = writeArchiveFile(
        dir.path(), {fileEntry("first.txt", "one"), fileEntry("src/a.txt", "archive bytes"),
                     fileEntry("last.txt", "three")});
    const ChildResult r = runYkDec({"e", archive.string()}, cwd);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(endsWith(r.output, "Extracting first.txt\nExtracting src/a.txt\n"
                                   "ERROR: can not open output file\n\nERROR #5\n"))
        << r.output;
    EXPECT_EQ(readFile(cwd / "first.txt"), bytesOf("one"));
    EXPECT_TRUE(fs::is_symlink(cwd / "a.txt"));
    std::vector<std::string> expected = {"archive.yk", "out", "out/a.txt", "out/first.txt"};
    if (!dangling) {
      expected.push_back("outside.txt");
      EXPECT_EQ(readFile(dir.path() / "outside.txt"), bytesOf("keep"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(treeOf(dir.path()), expected);
  }
}

TEST(DriverProcess, HardLinkAtAnOutputNameIsRefusedAndAnOrdinaryFileOverwrittenInPlace) {
  // out/a.txt is a second name of ../outside.txt: writing through it would change a
  // file outside the current directory. out/plain.txt has one name and is rewritten
  // as the same file, shorter than before.
  ScratchDir dir;
  const fs::path cwd = dir.path() / "out";
  fs::create_directory(cwd);
  writeFile(dir.path() / "outside.txt", bytesOf("keep"));
  fs::create_hard_link(dir.path() / "outside.txt", cwd / "a.txt");
  writeFile(cwd / "plain.txt", bytesOf("an older and longer text"));
  struct stat before;
  ASSERT_EQ(stat((cwd / "plain.txt").c_str(), &before), 0);
  const fs::path archive = writeArchiveFile(
      dir.path(), {fileEntry("plain.txt", "new"), fileEntry("src/a.txt", "archive bytes"),
                   fileEntry("last.txt", "three")});
  const ChildResult r = runYkDec({"e", archive.string()}, cwd);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(endsWith(r.output, "Extracting plain.txt\nExtracting src/a.txt\n"
                                 "ERROR: can not open output file\n\nERROR #5\n"))
      << r.output;
  EXPECT_EQ(readFile(dir.path() / "outside.txt"), bytesOf("keep"));
  EXPECT_EQ(fs::hard_link_count(cwd / "a.txt"), 2u);
  EXPECT_EQ(readFile(cwd / "plain.txt"), bytesOf("new"));
  struct stat after;
  ASSERT_EQ(stat((cwd / "plain.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(treeOf(dir.path()), (std::vector<std::string>{"archive.yk", "out", "out/a.txt",
                                                          "out/plain.txt", "outside.txt"}));
}

TEST(DriverProcess, OnlyARegularFileAtAnOutputNameIsOpened) {
  // A FIFO opened for writing alone waits for a reader; opened for reading and writing
  // it takes what fits in the pipe and then blocks the write. Either way a driver that
  // used it would hang until the time limit ends it with SIGALRM, so the entry is
  // larger than a pipe holds. Making a device node needs a privilege; without it that
  // case is skipped.
  struct Case {
    const char* what;
    mode_t type;
  };
  for (const Case& c : {Case{"FIFO", S_IFIFO}, Case{"socket", S_IFSOCK},
                        Case{"character device", S_IFCHR}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const fs::path node = dir.path() / "node";
    int made = -1;
    int socketFd = -1;
    if (c.type == S_IFSOCK) {
      socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(node.string().size(), sizeof(address.sun_path));
      std::strcpy(address.sun_path, node.c_str());
      made = bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } else {
      // 1:3 is the device that discards what it is given.
      made = mknod(node.c_str(), c.type | 0666, c.type == S_IFCHR ? makedev(1, 3) : 0);
      if (made != 0 && c.type == S_IFCHR) continue;
    }
    ASSERT_EQ(made, 0) << std::strerror(errno);
    const fs::path archive = writeArchiveFile(
        dir.path(), {fileEntry("first.txt", "one"),
                     fileEntry("sub/node", std::vector<uint8_t>(1u << 20, 'x')),
                     fileEntry("last.txt", "three")});
    ChildOptions limits;
    limits.timeLimitSeconds = 30;
    const ChildResult r = runYkDec({"e", archive.string()}, dir.path(), limits);
    if (socketFd >= 0) close(socketFd);
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(endsWith(r.output, "Extracting first.txt\nExtracting sub/node\n"
                                   "ERROR: can not open output file\n\nERROR #5\n"))
        << r.output;
    EXPECT_EQ(readFile(dir.path() / "first.txt"), bytesOf("one"));
    struct stat after;
    ASSERT_EQ(lstat(node.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, c.type);
    EXPECT_FALSE(fs::exists(dir.path() / "last.txt"));
  }
}

TEST(DriverProcess, FailedStandardOutputFailsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  const fs::path good = writeArchiveFile(dir.path(), {fileEntry("a.txt", "a")});
  // A listing longer than the console buffer fails while the run goes on, not only at its end.
  std::vector<tools::WriterEntry> many;
  for (int i = 0; i < 5000; ++i) {
    // Appended: the operator+ form trips a false -Wrestrict of GCC 12 at -O3.
    std::string name = "f";
    name += std::to_string(i);
    many.push_back(fileEntry(name, "x"));
  }
  const fs::path manyArchive = dir.path() / "many.yk";
  writeFile(manyArchive, tools::writeArchive(many, tools::WriterOptions{}));
  const std::string failed =
      std::string("YkDec: can not write standard output: ") + std::strerror(ENOSPC) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string device;
    int status;
    std::string errors;
  };
  const std::vector<Case> cases = {
      {{"l", good.string()}, "/dev/full", 1, failed},
      {{"t", good.string()}, "/dev/full", 1, failed},
      {{"e", good.string()}, "/dev/full", 1, failed},
      {{"l", manyArchive.string()}, "/dev/full", 1, failed},
      {{}, "/dev/full", 1, failed},                           // the usage text
      {{"l", "missing.yk"}, "/dev/full", 1, failed},          // an error run stays status 1
      {{"l", manyArchive.string()}, "/dev/null", 0, ""},
      {{"e", good.string()}, "/dev/null", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " > " + c.device);
    ChildOptions limits;
    limits.standardOutput = c.device;
    const ChildResult r = runYkDec(c.args, dir.path(), limits);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.errors, c.errors);
  }
  EXPECT_EQ(readFile(dir.path() / "a.txt"), bytesOf("a"));  // "e" still extracted
}

TEST(DriverProcess, NamesNeverLeaveTheCurrentDirectory) {
  ScratchDir dir;
  // The current directory lies two levels down, so that ../x and ../../x, if followed, would still
  // land inside the scratch directory, where treeOf finds them. The absolute name points in there
  // too.
  const fs::path cwd = dir.path() / "outer" / "inner";
  const std::string absolute = (dir.path() / "outer" / "abs").string();
  struct Case {
    std::string name;
    std::string created;  // the file expected in cwd; empty: the name is refused
  };
  // The file is named by what follows the last slash: a/../../b.txt gives b.txt, with no step
  // through the parents. Nothing, . or .. in that place means a refusal, as for dir/ and a/..
  // here. A backslash is no separator, so a\..\b is one whole name.
  const std::vector<Case> cases = {
      {"../x", "x"},      {"../../x", "x"},         {absolute, "abs"},     {"a/../../b", "b"},
      {"/x", "x"},        {"../up.txt", "up.txt"},  {"a/../../b.txt", "b.txt"},
      {"..", ""},         {".", ""},                {"dir/", ""},          {"a/..", ""},
      {"a/.", ""},        {"/", ""},                {"a\\..\\b", "a\\..\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This removes the scratch directory itself, and create_directories makes it again together
    // with outer/inner, so that no file of an earlier case reaches the comparison.
    fs::remove_all(dir.path());
    fs::create_directories(cwd);
    const fs::path archive = writeArchiveFile(dir.path(), {fileEntry(c.name, "payload")});
    const ChildResult r = runYkDec({"e", archive.string()}, cwd);
    std::vector<std::string> expected = {"archive.yk", "outer", "outer/inner"};
    if (c.created.empty()) {
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_TRUE(endsWith(r.output, "\nERROR: can not open output file\n\nERROR #5\n"))
          << r.output;
    } else {
      EXPECT_EQ(r.exitStatus, 0) << r.output;
      EXPECT_TRUE(endsWith(r.output, "\nExtracting " + c.name + "\n\nEverything is Ok\n"))
          << r.output;
      expected.push_back("outer/inner/" + c.created);
      EXPECT_EQ(readFile(cwd / c.created), bytesOf("payload"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(treeOf(dir.path()), expected);
  }
}

TEST(DriverProcess, NamesCannotForgeConsoleOutput) {
  ScratchDir dir;
  struct Case {
    std::string stored;
    std::string shown;
  };
  // Each control byte, below 0x20 or equal to 0x7F, becomes one question mark, a line feed
  // included, while the bytes of UTF-8 letters pass: cr\rtab\tdel\x7f is shown as cr?tab?del?. The
  // length in bytes stays the same.
  const std::vector<Case> cases = {
      {"\x1b[2J\x1b]0;title\x07x", "?[2J?]0;title?x"},
      {"a\nEverything is Ok", "a?Everything is Ok"},
      {"cr\rtab\tdel\x7f", "cr?tab?del?"},
      {"evil\x1b[2J\nEverything is Ok\x7f\x01.txt", "evil?[2J?Everything is Ok??.txt"},
      {"plain \xC3\xA9t\xC3\xA9~", "plain \xC3\xA9t\xC3\xA9~"},
  };
  std::vector<tools::WriterEntry> entries;
  // The shown name doubles as the file's content, so size and bytes are known for each case.
  for (const Case& c : cases) entries.push_back(fileEntry(c.stored, c.shown));
  const fs::path archive = writeArchiveFile(dir.path(), entries);

  const ChildResult list = runYkDec({"l", archive.string()}, dir.path());
  const ChildResult extract = runYkDec({"e", archive.string()}, dir.path());
  EXPECT_EQ(list.exitStatus, 0) << list.output;
  EXPECT_EQ(extract.exitStatus, 0) << extract.output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The size is right-aligned in ten columns: 15 bytes for the first case means eight spaces,
    // 15, two spaces, then the name.
    const std::string size = std::to_string(c.shown.size());
    EXPECT_NE(list.output.find(std::string(10 - size.size(), ' ') + size + "  " + c.shown + "\n"),
              std::string::npos)
        << list.output;
    EXPECT_NE(extract.output.find("Extracting " + c.shown + "\n"), std::string::npos)
        << extract.output;
    // On disk the name stays as stored.
    EXPECT_EQ(readFile(dir.path() / c.stored), bytesOf(c.shown));
  }
  for (const std::string* out : {&list.output, &extract.output}) {
    EXPECT_EQ(std::count_if(out->begin(), out->end(),
                            [](char ch) {
                              // Where char is signed, the bytes of UTF-8 letters are negative and
                              // would count as below 0x20 without this conversion.
                              const auto b = static_cast<unsigned char>(ch);
                              return (b < 0x20 && b != '\n') || b == 0x7F;
                            }),
              0);
    // The only line that says so is the driver's own, at the end.
    EXPECT_EQ(out->find("\nEverything is Ok"), out->size() - 18);
  }
}

}  // namespace
}  // namespace ykdec::test
