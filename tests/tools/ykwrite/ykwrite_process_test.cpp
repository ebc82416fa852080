// ykwrite_process_test.cpp: the built ykwrite run as a process in a fresh directory. Its
// archives are read back through the decoder library; wrong arguments, unreadable inputs
// and unwritable outputs must end with status 1, a message, and no file left behind.
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "extract/extract_file.h"
#include "io/allocator.h"
#include "io/file_in_stream.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace ykdec {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::ChildResult;

// Runs the built program on small input trees and checks what a caller would see: exit status,
// both output streams and the names left in the directory. Each test gets its own fixture and so
// its own scratch directory, which is also the child's working directory, so relative arguments
// resolve there. Where the archive's contents matter, readArchive() decodes it inside the test
// process and the entries are compared one by one. The interruption test starts its child
// directly, because ykwrite() returns only once the run is over.
class YkwriteTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a missing program shows up as its
  // path and not as a string of odd exit statuses.
  void SetUp() override { ASSERT_TRUE(fs::exists(exe_)) << exe_; }

  /// Runs ykwrite with `args` in the test directory to its end; its standard output goes
  /// to `stdoutPath` when one is given.
  ChildResult ykwrite(const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
    test::ChildOptions options;
    options.standardOutput = stdoutPath;
    return test::runChild(exe_, args, dir_, options);
  }

  /// Names directly in the test directory, sorted.
  std::vector<std::string> listing() const { return test::listDirectory(dir_); }

  // Declared ahead of dir_, which is initialised from it: members are constructed in declaration
  // order.
  test::ScratchDir scratch_{"ykwrite-test"};
  const fs::path& dir_ = scratch_.path();
  const fs::path exe_ = test::builtProgram("ykwrite");
};

struct Listed {
  std::string name;
  bool isDir;
  std::string bytes;
};

/// Opens the archive at `path` with the library and extracts every file.
ResultCode readArchive(const fs::path& path, std::vector<Listed>& out, uint32_t& blockCount) {
  buildCrcTable();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return RES_FAIL;
  FileInStream stream(file);
  HeapAllocator mainAlloc;
  HeapAllocator tempAlloc;
  ArchiveIndex index;
  // The index is read and released below even when openArchive() fails, so it must hold a defined
  // state beforehand.
  archiveIndexReset(index);
  ResultCode result = openArchive(stream, index, mainAlloc, tempAlloc);
  blockCount = index.catalogue.blockCount;
  // These three carry over from one extractFile() call to the next, starting with no block and no
  // buffer. They must stay outside the loop; the buffer is freed once after it.
  uint32_t cached = NO_BLOCK;
  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  // A failed open skips the loop, and a failed extraction ends it with that file's entry already
  // in out, its bytes empty.
  for (uint32_t f = 0; result == RES_OK && f < index.catalogue.fileCount; ++f) {
    const FileEntry& entry = index.catalogue.files[f];
    Listed& listed = out.emplace_back(Listed{entry.name ? entry.name : "", entry.isDir != 0, ""});
    if (entry.isDir) continue;
    uint32_t offset = 0;
    uint32_t size = 0;
    result = extractFile(stream, index, f, cached, buffer, bufferSize, offset, size, mainAlloc,
                         tempAlloc);
    // The file is the slice of size bytes at offset within the buffer. It is copied out at once,
    // since the next call is handed the same buffer.
    if (result == RES_OK) listed.bytes.assign(buffer + offset, buffer + offset + size);
  }
  // Reached on success and failure alike; the buffer goes back to the allocator that extractFile()
  // was given.
  mainAlloc.free(buffer);
  archiveIndexRelease(index, mainAlloc);
  std::fclose(file);
  return result;
}

std::string sampleText(size_t size) {
  std::string text;
  while (text.size() < size) text += "line " + std::to_string(text.size() % 97) + "\n";
  text.resize(size);
  return text;
}

TEST_F(YkwriteTest, StoresATreeSortedWithNamesRelativeToTheRootsParent) {
  test::writeFile(dir_ / "tree/b.txt", "bee\n");
  test::writeFile(dir_ / "tree/a/x.bin", sampleText(20000));
  test::writeFile(dir_ / "tree/a/empty", "");
  test::writeFile(dir_ / "tree/caf\xC3\xA9.txt", "caf\xC3\xA9\n");
  fs::create_directories(dir_ / "tree/a/sub");
  // A directory comes before its contents, and the empty directory and the empty file have entries
  // of their own.
  const std::vector<Listed> expected{{"tree", true, ""},
                                     {"tree/a", true, ""},
                                     {"tree/a/empty", false, ""},
                                     {"tree/a/sub", true, ""},
                                     {"tree/a/x.bin", false, sampleText(20000)},
                                     {"tree/b.txt", false, "bee\n"},
                                     {"tree/caf\xC3\xA9.txt", false, "caf\xC3\xA9\n"}};
  struct Case {
    std::vector<std::string> options;
    uint32_t blocks;
  };
  // One block per file gives 3, not 4, because the empty file takes no block. A later --solid
  // overrides --block-per-file, hence 1. The value 224 is accepted for --props, while 225 is among
  // the wrong arguments tested further down.
  const Case cases[] = {
      {{}, 1},
      {{"--method=copy", "--block-per-file", "--packed-header"}, 3},
      {{"--props=0", "--end-marker", "--header-method=copy"}, 1},
      {{"--block-per-file", "--solid", "--method=rcm", "--props=224"}, 1},
      {{"--level=1", "--block-per-file"}, 3},
      {{"--level=9"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // The trailing slash must not change the stored names, which still start with "tree". From the
    // second case on, the run also replaces the previous archive.
    args.insert(args.end(), {"out.yk", "tree/"});
    const ChildResult run = ykwrite(args);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");  // no progress display: stderr is no terminal
    std::vector<Listed> got;
    uint32_t blocks = 0;
    ASSERT_EQ(readArchive(dir_ / "out.yk", got, blocks), RES_OK);
    EXPECT_EQ(blocks, c.blocks);
    // Fatal on a mismatch, because the loop indexes got by expected's size.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(got[i].name, expected[i].name);
      EXPECT_EQ(got[i].isDir, expected[i].isDir) << expected[i].name;
      EXPECT_EQ(got[i].bytes, expected[i].bytes) << expected[i].name;
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.yk", "tree"}));
  }
}

TEST_F(YkwriteTest, FileRootsKeepTheirLastComponentAndTheArchiveSkipsItself) {
  test::writeFile(dir_ / "deep/er/one.txt", "1");
  test::writeFile(dir_ / "two.txt", "22");
  test::writeFile(dir_ / "out.yk", "an earlier archive");
  // "." adds no component of its own; the archive being replaced is not an input.
  ASSERT_EQ(ykwrite({"out.yk", "deep/er/one.txt", "."}).exitStatus, 0);
  std::vector<Listed> got;
  uint32_t blocks = 0;
  ASSERT_EQ(readArchive(dir_ / "out.yk", got, blocks), RES_OK);
  std::vector<std::string> names;
  for (const Listed& l : got) names.push_back(l.name);
  // The same file appears twice, as "one.txt" from its own root and under "deep/er" from ".". The
  // names differ, so this is no clash.
  EXPECT_EQ(names, (std::vector<std::string>{"deep", "deep/er", "deep/er/one.txt", "one.txt",
                                             "two.txt"}));
}

TEST_F(YkwriteTest, HelpAndVersionExitZero) {
  const ChildResult help = ykwrite({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.output.rfind("Usage: ykwrite [options] ARCHIVE PATH...\n", 0), 0u) << help.output;
  const ChildResult version = ykwrite({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.output, "ykwrite " EXPECTED_VERSION "\n");
}

TEST_F(YkwriteTest, FailedStandardOutputFailsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  test::writeFile(dir_ / "in.txt", "x");
  // The same line format that finishStandardOutput() prints; writes to /dev/full fail with ENOSPC.
  const std::string failed =
      std::string("ykwrite: can not write standard output: ") + std::strerror(ENOSPC) + "\n";
  for (const char* option : {"--help", "--version"}) {
    const ChildResult full = ykwrite({option}, "/dev/full");
    EXPECT_EQ(full.exitStatus, 1) << option;
    EXPECT_EQ(full.errors, failed) << option;
    // The control run: redirection alone must not fail, only a device that refuses the data.
    const ChildResult null = ykwrite({option}, "/dev/null");
    EXPECT_EQ(null.exitStatus, 0) << option;
    EXPECT_EQ(null.errors, "") << option;
  }
  // Writing an archive prints nothing, so a full standard output does not fail it.
  const ChildResult write = ykwrite({"out.yk", "in.txt"}, "/dev/full");
  EXPECT_EQ(write.exitStatus, 0) << write.errors;
  EXPECT_EQ(listing(), (std::vector<std::string>{"in.txt", "out.yk"}));
}

TEST_F(YkwriteTest, WrongArgumentsPrintUsageAndExitOne) {
  test::writeFile(dir_ / "in.txt", "x");
  // Besides too few arguments, these cover unknown names, a missing or empty value, trailing
  // characters after a number, and levels 0 and 10, just outside the 1 and 9 accepted above.
  const std::vector<std::vector<std::string>> cases{
      {},
      {"out.yk"},
      {"--method=zip", "out.yk", "in.txt"},
      {"--method", "out.yk", "in.txt"},
      {"--props=225", "out.yk", "in.txt"},
      {"--props=9x", "out.yk", "in.txt"},
      {"--props=", "out.yk", "in.txt"},
      {"--level=0", "out.yk", "in.txt"},
      {"--level=10", "out.yk", "in.txt"},
      {"--header-method=none", "out.yk", "in.txt"},
      {"--fast", "out.yk", "in.txt"},
  };
  for (const auto& args : cases) {
    const ChildResult run = ykwrite(args);
    EXPECT_EQ(run.exitStatus, 1) << ::testing::PrintToString(args);
    EXPECT_NE(run.errors.find("Usage: ykwrite"), std::string::npos) << ::testing::PrintToString(args);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(listing(), std::vector<std::string>{"in.txt"});
  }
}

TEST_F(YkwriteTest, UnreadableInputFailsAndLeavesTheOldArchiveAlone) {
  test::writeFile(dir_ / "in/ok.txt", "fine");
  test::writeFile(dir_ / "out.yk", "old");
  // The first case names a good root before the missing one; the second gives the same root twice,
  // which would store the same names twice.
  std::vector<std::vector<std::string>> cases{{"out.yk", "in", "missing"}, {"out.yk", "in", "in"}};
  if (::geteuid() != 0) {  // permissions do not stop the superuser
    test::writeFile(dir_ / "in/locked.txt", "secret");
    fs::permissions(dir_ / "in/locked.txt", fs::perms::none);
    cases.push_back({"out.yk", "in"});
  }
  // A special file is no input either.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Nothing writes to this fifo, so an ordinary blocking open for reading would hang instead of
  // failing.
  cases.push_back({"out.yk", "fifo"});
  for (const auto& args : cases) {
    const ChildResult run = ykwrite(args);
    EXPECT_EQ(run.exitStatus, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(run.errors.rfind("ykwrite: ", 0), 0u) << run.errors;
    // A failure on the inputs is reported without the usage text, unlike a wrong argument.
    EXPECT_EQ(run.errors.find("Usage"), std::string::npos);
    EXPECT_EQ(test::readText(dir_ / "out.yk"), "old");
    EXPECT_EQ(listing(), (std::vector<std::string>{"fifo", "in", "out.yk"}));
  }
}

TEST_F(YkwriteTest, SizesBeyondWhatYkDecReadsAreRefusedBeforeAnythingIsWritten) {
  // Sparse files: the sizes are refused before a byte of them is read.
  struct Case {
    std::vector<std::pair<std::string, uint64_t>> files;
    std::vector<std::string> options;
  };
  // One file of exactly 4 GiB, then two of 2 GiB that reach 4 GiB only together, then one 16 bytes
  // short of 2 GiB that is refused with the copy method.
  const Case cases[] = {
      {{{"big/four-gib", uint64_t{1} << 32}}, {}},
      {{{"big/a", uint64_t{1} << 31}, {"big/b", uint64_t{1} << 31}}, {}},
      {{{"big/two-gib", (uint64_t{1} << 31) - 16}}, {"--method=copy"}},
  };
  for (const Case& c : cases) {
    // Files from the previous case would otherwise count towards this one's total.
    fs::remove_all(dir_ / "big");
    fs::create_directories(dir_ / "big");
    for (const auto& [name, size] : c.files) {
      // resize_file() needs an existing file, so an empty one is created first.
      std::ofstream(dir_ / name).close();
      fs::resize_file(dir_ / name, size);
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"out.yk", "big"});
    const ChildResult run = ykwrite(args);
    EXPECT_EQ(run.exitStatus, 1) << c.files[0].first;
    EXPECT_NE(run.errors.find("GiB"), std::string::npos) << run.errors;
    EXPECT_EQ(listing(), std::vector<std::string>{"big"});
  }
}

TEST_F(YkwriteTest, AnInterruptedRunLeavesNoTemporaryFile) {
  fs::create_directories(dir_ / "in");
  std::ofstream(dir_ / "in/zeros").close();
  // 64 MiB of zeros, to keep the run busy long enough to be caught at work.
  fs::resize_file(dir_ / "in/zeros", 64u << 20);
  test::ChildProcess run(exe_, {"out.yk", "in"}, dir_);
  // Wait for the temporary file, then stop the run while it packs.
  bool seen = false;
  // Up to 20000 polls with 500 microseconds of sleep each, so about 10 seconds or a little more
  // before giving up.
  for (int i = 0; i < 20000 && !seen; ++i) {
    for (const std::string& name : listing()) seen = seen || name.rfind(".ykwrite-", 0) == 0;
    if (!seen) ::usleep(500);
    if (!seen && !run.running()) GTEST_SKIP() << "the run ended first";
  }
  ASSERT_TRUE(seen);
  ::kill(run.pid(), SIGTERM);
  const ChildResult stopped = run.wait();
  // A status of 0 or more means a normal exit, so the signal came too late to test anything.
  if (stopped.exitStatus >= 0) GTEST_SKIP() << "the run ended before the signal came";
  // Cleaning up must not turn the interruption into an ordinary exit: the process still has to end
  // by the signal.
  EXPECT_EQ(stopped.signal, SIGTERM);
  EXPECT_EQ(listing(), std::vector<std::string>{"in"});
}

TEST_F(YkwriteTest, UnwritableOutputFailsWithoutLeavingAFile) {
  test::writeFile(dir_ / "in.txt", "data");
  fs::create_directories(dir_ / "taken");
  // A parent directory that does not exist, and a name already held by a directory.
  std::vector<std::string> targets{"no/such/dir/out.yk", "taken"};
  if (::geteuid() != 0) {
    fs::create_directories(dir_ / "readonly");
    // Without write permission the directory can be listed and entered, but no file can be created
    // in it.
    fs::permissions(dir_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    targets.push_back("readonly/out.yk");
  }
  for (const std::string& target : targets) {
    const ChildResult run = ykwrite({target, "in.txt"});
    EXPECT_EQ(run.exitStatus, 1) << target;
    EXPECT_EQ(run.errors.rfind("ykwrite: ", 0), 0u) << run.errors;
    // Nothing, not even a temporary file, may end up inside the directory that was named as the
    // target.
    EXPECT_TRUE(fs::is_empty(dir_ / "taken")) << target;
  }
  std::vector<std::string> expected{"in.txt", "taken"};
  if (::geteuid() != 0) expected = {"in.txt", "readonly", "taken"};
  // This also shows that the missing parent "no" was not created.
  EXPECT_EQ(listing(), expected);
  if (::geteuid() != 0) {
    // listing() covers only the top level, so this directory is checked separately.
    EXPECT_TRUE(fs::is_empty(dir_ / "readonly"));
  }
}

}  // namespace
}  // namespace ykdec
