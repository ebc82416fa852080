// yk_create_test.cpp: yk create run as a process over trees made in the test. Its
// archives are read back through the decoder library and tested by YkDec; every way a
// run can go wrong must leave earlier files as they were and no temporary file behind.
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "created_archive.h"
#include "support/process_limits.h"
#include "support/sanitizers.h"
#include "yk_run.h"

namespace ykdec {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::hasTemporaryFile;
using test::Listed;
using test::namesOf;
using test::readArchive;
using test::ReadBack;
using test::RunLimits;
using test::sampleText;
using test::ToolDir;
using test::ToolRun;
using test::YkCreateTest;

// Runs seven option sets over one tree and expects the same entries from each, because method,
// level, threads and header form may change only how the bytes are packed. The block count is what
// tells the cases apart.
TEST_F(YkCreateTest, StoresATreeSortedUnderTheNameItIsGiven) {
  dir_.write("tree/b.txt", "bee\n");
  dir_.write("tree/a/x.bin", sampleText(20000));
  dir_.write("tree/a/empty", "");
  dir_.write("tree/caf\xC3\xA9.txt", "caf\xC3\xA9\n");
  fs::create_directories(dir_ / "tree/a/sub");
  // The entries come in byte order of their full paths, each directory before its contents. The
  // slash of the argument "tree/" must not appear in any name.
  const std::vector<Listed> expected{{"tree", true, ""},
                                     {"tree/a", true, ""},
                                     {"tree/a/empty", false, ""},
                                     {"tree/a/sub", true, ""},
                                     {"tree/a/x.bin", false, sampleText(20000)},
                                     {"tree/b.txt", false, "bee\n"},
                                     {"tree/caf\xC3\xA9.txt", false, "caf\xC3\xA9\n"}};
  struct Case {
    std::vector<std::string> options;
    // The number of packed blocks expected. Only the three files with data count towards it:
    // directories and the empty file take no block, so one block per file gives 3 and not 4.
    uint32_t blocks;
  };
  // With --block-per-file and --solid together the result is one block, so --solid prevails. With
  // --block-size=10K, the 20000 bytes of x.bin exceed 10240 and fill one block, while b.txt and
  // the accented file, 4 and 6 bytes, share the second.
  const Case cases[] = {
      {{}, 1},
      {{"--method=copy", "--block-per-file", "--packed-header"}, 3},
      {{"--props=0", "--end-marker", "--header-method=copy", "-q"}, 1},
      {{"--block-per-file", "--solid", "--method=rcm", "--props=224"}, 1},
      {{"--level=1", "--block-per-file", "-T", "2"}, 3},
      {{"--level=9", "--no-metadata"}, 1},
      {{"--block-size=10K"}, 2},  // x.bin has a block of its own
  };
  // Each case writes over the out.yk of the case before, so every pass after the first also covers
  // replacing an archive. The directory listing at the end would show a temporary file left
  // behind.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"out.yk", "tree/"});
    const ToolRun run = create(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");  // no progress line: standard error is no terminal
    const ReadBack back = readArchive(dir_ / "out.yk");
    ASSERT_EQ(back.result, RES_OK);
    EXPECT_EQ(back.blockMembers.size(), c.blocks) << ::testing::PrintToString(c.options);
    EXPECT_EQ(back.entries, expected) << ::testing::PrintToString(c.options);
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"out.yk", "tree"}));
  }
}

TEST_F(YkCreateTest, RootsDirectoriesListsAndExcludes) {
  dir_.write("deep/er/one.txt", "1");
  dir_.write("two.txt", "22");
  dir_.write("src/keep.c", "int x;\n");
  dir_.write("src/drop.o", "obj");
  dir_.write("src/cache/a.c", "cached");
  dir_.write("src/cachet/b.c", "kept");
  ASSERT_EQ(create({"out.yk", "two.txt"}).status, 0);
  // Inside a walked directory the archive being replaced is left out.
  ASSERT_EQ(create({"out.yk", "."}).status, 0);
  // No out.yk is expected here although it stood in the walked directory. The order also shows
  // bytewise sorting: src/cache/a.c precedes src/cachet because '/' is a lower byte than 't'.
  EXPECT_EQ(namesOf(readArchive(dir_ / "out.yk")),
            (std::vector<std::string>{"deep", "deep/er", "deep/er/one.txt", "src", "src/cache",
                                      "src/cache/a.c", "src/cachet", "src/cachet/b.c", "src/drop.o",
                                      "src/keep.c", "two.txt"}));
  // "." adds no component of its own; the archive being replaced is no input.
  ASSERT_EQ(create({"out.yk", "deep/er/one.txt", "-C", "deep", "--", "."}).status, 0);
  // -C moves only the inputs after it. The first path is still taken from the starting directory
  // and keeps its "deep/er" prefix, "." is then read inside deep, and out.yk itself stays in the
  // starting directory.
  EXPECT_EQ(namesOf(readArchive(dir_ / "out.yk")),
            (std::vector<std::string>{"deep/er/one.txt", "er", "er/one.txt"}));
  // Covers both spellings of the option. "*.o" matches a name below the root, and "cache" must
  // match a whole component: src/cache goes with everything in it, while src/cachet stays.
  ASSERT_EQ(create({"--exclude=*.o", "--exclude", "cache", "ex.yk", "src"}).status, 0);
  EXPECT_EQ(namesOf(readArchive(dir_ / "ex.yk")),
            (std::vector<std::string>{"src", "src/cachet", "src/cachet/b.c", "src/keep.c"}));
  // The empty line in the list must be passed over and not taken as a path. The listed order does
  // not matter either: two.txt is named first and stored last.
  dir_.write("list", "two.txt\n\ndeep/er\n");
  ASSERT_EQ(create({"--files-from=list", "l.yk"}).status, 0);
  EXPECT_EQ(namesOf(readArchive(dir_ / "l.yk")),
            (std::vector<std::string>{"deep/er", "deep/er/one.txt", "two.txt"}));
  RunLimits nulList;
  // The explicit length of 8 keeps the NUL after the seven characters of "one.txt"; without it the
  // string would end there and the two names would run together. The closing ".." has no
  // terminator and must still be read as a path.
  nulList.input = std::string("one.txt\0", 8) + "..";
  ASSERT_EQ(create({"-C", "deep/er", "--null", "--files-from", "-", "n.yk"}, nulList).status, 0);
  // Seen from deep/er, ".." is the directory deep. Like ".", it adds no component, so its contents
  // are stored as er and er/one.txt.
  EXPECT_EQ(namesOf(readArchive(dir_ / "n.yk")), (std::vector<std::string>{"er", "er/one.txt", "one.txt"}));
}

TEST_F(YkCreateTest, HelpVersionAndAFailingStandardOutput) {
  for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}}) {
    const ToolRun help = dir_.yk(args);
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start of the text, so this is a prefix test; the
    // help may go on with anything after its first line.
    EXPECT_EQ(help.out.rfind("Usage: yk COMMAND [options] ...\n", 0), 0u) << help.out;
  }
  // The stray argument in the second form must not turn a request for help into a usage error or
  // start an archive named x.
  for (const auto& args : {std::vector<std::string>{"create", "--help"}, {"create", "-h", "x"}}) {
    const ToolRun help = dir_.yk(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: yk create [options] ARCHIVE PATH...\n", 0), 0u) << help.out;
  }
  for (const auto& args : {std::vector<std::string>{"--version"}, {"-V"}, {"create", "-V"}}) {
    const ToolRun version = dir_.yk(args);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "yk " EXPECTED_VERSION "\n");
  }
  // This has to come before the part below, whose shell redirection creates the file err in the
  // same directory.
  EXPECT_TRUE(dir_.list().empty());
  // Every write to /dev/full fails for lack of space. Output that is buffered may meet the error
  // only when it is flushed, so the program has to check for that before it reports success.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string yk = test::builtProgram("yk").string();
  for (const char* command : {" --help", " create --help", " --version"}) {
    const std::string line = yk + command + " >/dev/full 2>" + (dir_ / "err").string();
    const int status = std::system(line.c_str());
    // std::system returns a wait status, not an exit code, so it is taken apart first. A run that
    // lost its output must end with 2 and not 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << command;
    EXPECT_TRUE(contains(dir_.read("err"), "yk: cannot write standard output")) << dir_.read("err");
  }
}

TEST_F(YkCreateTest, UsageErrorsExitTwoAndWriteNothing) {
  dir_.write("in.txt", "x");
  // The first two rows lack an archive name and an input. Several others sit just outside a range:
  // 225 follows the --props value 224 that the first test accepts, and levels 0 and 10 lie on
  // either side of the accepted 1 and 9.
  const std::vector<std::vector<std::string>> cases{
      {},
      {"out.yk"},
      {"--method=zip", "out.yk", "in.txt"},
      {"--method", "out.yk", "in.txt"},  // takes out.yk as the method
      {"--props=225", "out.yk", "in.txt"},
      {"--props=9x", "out.yk", "in.txt"},
      {"--level=0", "out.yk", "in.txt"},
      {"--level=10", "out.yk", "in.txt"},
      {"--header-method=none", "out.yk", "in.txt"},
      {"--fast", "out.yk", "in.txt"},
      {"-x", "out.yk", "in.txt"},
      {"--solid=1", "out.yk", "in.txt"},
      {"-T", "-1", "out.yk", "in.txt"},
      {"-T", "1025", "out.yk", "in.txt"},
      {"--threads=many", "out.yk", "in.txt"},
      {"--block-size=0", "out.yk", "in.txt"},
      {"--block-size=5X", "out.yk", "in.txt"},
      {"--block-size=5G", "out.yk", "in.txt"},
      {"--files-from=missing", "out.yk"},
      {"out.yk", "in.txt", "-C"},
      {"out.yk", "in.txt", "-C", "sub"},  // a -C that nothing follows
      {"--files-from=in.txt", "-C", ".", "out.yk"},
  };
  for (const auto& args : cases) {
    const ToolRun run = create(args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err.rfind("yk: ", 0), 0u) << run.err;
    EXPECT_TRUE(contains(run.err, "yk create --help")) << run.err;
    EXPECT_EQ(run.out, "");
    // in.txt alone must remain: a usage error has to be found before out.yk or a temporary file is
    // created.
    EXPECT_EQ(dir_.list(), std::vector<std::string>{"in.txt"});
  }
  // An unknown command and a missing command give the same status as wrong options to create.
  EXPECT_EQ(dir_.yk({"unpack", "x"}).status, 2);
  EXPECT_EQ(dir_.yk({}).status, 2);
}

// Every row: a case that used to lose data or leave files behind, now refused or cleaned up.
TEST_F(YkCreateTest, FatalErrorsLeaveEveryFileAsItWas) {
  dir_.write("a.txt", "alpha");
  dir_.write("b.txt", "bravo");
  dir_.write("notes.txt", "my notes");
  dir_.write("in/data.bin", sampleText(70000, 1));
  ASSERT_EQ(create({"old.yk", "b.txt"}).status, 0);
  // The bytes of a good archive are kept so that each row can check that a failed replacement left
  // old.yk exactly as it was.
  const std::string old = dir_.read("old.yk");
  struct Row {
    const char* what;
    std::vector<std::string> args;
    const char* message;
    // The rows fill this in the order file-size limit in bytes, address-space limit in bytes,
    // standard input. The file-size row allows 4096 bytes, far less than the 70000 that
    // --method=copy has to store.
    RunLimits limits;
  };
  std::vector<Row> rows{
      {"a glob that expanded into an archive name", {"a.txt", "b.txt"}, "not a Yk archive", {}},
      {"the same name twice", {"notes.txt", "notes.txt"}, "not a Yk archive", {}},
      {"a Yk archive as its own input", {"old.yk", "old.yk"}, "is the archive being written", {}},
      {"the archive inside an input, named by a second path",
       {"-C", ".", "old.yk", "b.txt", "./old.yk"},
       "is the archive being written",
       {}},
      {"a directory as the archive", {"in", "a.txt"}, "is a directory", {}},
      {"a file-size limit", {"--method=copy", "old.yk", "in"}, "File too large", {4096, 0, ""}},
  };
  // Sanitizers cannot run under an address-space limit, and qemu-user does not apply one.
#if !defined(YKDEC_TEST_ASAN) && !defined(YKDEC_TEST_TSAN)
  if (test::addressSpaceLimitApplies(50u << 20)) {
    // Files stream through the encoder, so it is the tables of the tightest level that
    // cannot fit.
    dir_.write("big/z", std::string(100u << 20, 'z'));
    rows.push_back({"out of memory", {"--solid", "--level=9", "-T", "1", "old.yk", "big"},
                    "out of memory", {0, 50u << 20, ""}});
  }
#endif
  for (const Row& row : rows) {
    // Taken anew for each row and compared after the run, so a new file, a leftover temporary file
    // or a missing input shows up under the row that caused it.
    const std::vector<std::string> before = dir_.list();
    const ToolRun run = create(row.args, row.limits);
    EXPECT_EQ(run.status, 2) << row.what << ": " << run.err;
    // Exceeding a file-size limit raises SIGXFSZ, which by default kills the process. The run must
    // survive it and report the failed write as an ordinary error.
    EXPECT_EQ(run.signal, 0) << row.what;
    EXPECT_TRUE(contains(run.err, row.message)) << row.what << ": " << run.err;
    // Exactly one newline means one message: the first error must not be followed by others that
    // result from it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << row.what << ": " << run.err;
    EXPECT_EQ(dir_.list(), before) << row.what;
    EXPECT_EQ(dir_.read("a.txt"), "alpha");
    EXPECT_EQ(dir_.read("notes.txt"), "my notes");
    EXPECT_EQ(dir_.read("old.yk"), old) << row.what;
  }
  // --force replaces a file that is no archive.
  EXPECT_EQ(create({"--force", "a.txt", "b.txt"}).status, 0);
  // This check comes last because it turns a.txt into an archive, while the loop above relies on
  // a.txt still holding "alpha".
  EXPECT_EQ(readArchive(dir_ / "a.txt").entries, (std::vector<Listed>{{"b.txt", false, "bravo"}}));
}

TEST_F(YkCreateTest, SignalsRemoveTheTemporaryFile) {
  dir_.write("in/data", sampleText(48u << 20, 2));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The run is stopped the moment its temporary file is created, long before it can
    // have packed the input, and gets the signal while stopped: it cannot end first.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is in place before the process is started, so the creation of the temporary file
    // cannot be missed; events queue up until they are read.
    ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE), 0);
    const pid_t pid = dir_.spawn("yk", {"create", "-T", "1", "--solid", "out.yk", "in"});
    bool created = false;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment, which
    // a plain char array does not promise.
    alignas(inotify_event) char events[4096];
    while (!created) {
      const ssize_t got = ::read(watch, events, sizeof events);
      ASSERT_GT(got, 0);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        created |= event->len != 0 && hasTemporaryFile({event->name});
        // Events vary in length: a fixed header is followed by len bytes of padded name. Stepping
        // by the header size alone would land inside the name and read it as the next event.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::kill(pid, SIGSTOP);
    ::close(watch);
    // Confirms that the stopped run still has its temporary file, since otherwise the empty result
    // at the end would prove nothing. The signal sent next stays pending until SIGCONT lets the
    // process run.
    ASSERT_TRUE(hasTemporaryFile(dir_.list()));
    ::kill(pid, signal);
    ::kill(pid, SIGCONT);
    const ToolRun run = dir_.wait(pid);
    // Status -1 together with the signal number means the process died of the signal itself.
    // Cleaning up and then exiting with an ordinary code would fail here, as a calling shell could
    // not tell that the run was interrupted.
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(dir_.list(), std::vector<std::string>{"in"});
  }
}

TEST_F(YkCreateTest, WhatCannotBeStoredIsSkippedWithOneLineAndTheRestIsWritten) {
  dir_.write("tree/ok.txt", "fine");
  fs::create_symlink("no/such/target", dir_ / "tree/dangling");
  ASSERT_EQ(::mkfifo((dir_ / "tree/fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir_ / "tree/socket").string();
  // sun_path is a small fixed array, so a long temporary directory path might not fit. The strict
  // comparison leaves room for the terminating NUL that strcpy writes.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The single byte E9 is an accented letter in Latin-1 but an incomplete sequence in UTF-8. One
  // such name is a file and the next a directory, whose contents must go with it without a line of
  // their own.
  dir_.write("tree/caf\xE9.txt", "latin-1 name");
  dir_.write("tree/\xE9t\xE9/inside", "under a latin-1 directory");
  // The lines follow the order of the walk, so names starting with byte E9 come after the ASCII
  // ones, and bytes that are not valid text are shown as \x escapes. The dangling link is absent
  // because a link is stored as itself.
  std::vector<std::string> expectedLines{
      "yk: tree/caf\\xe9.txt: skipped: its name is not valid UTF-8",
      "yk: tree/fifo: skipped: a FIFO",
      "yk: tree/socket: skipped: a socket",
      "yk: tree/\\xe9t\\xe9: skipped: its name is not valid UTF-8",
      "yk: ./tree: skipped: an earlier input has the same stored name tree",
      "yk: missing: skipped: No such file or directory",
  };
  if (::geteuid() != 0) {  // permissions do not stop the superuser
    dir_.write("tree/locked.txt", "secret");
    fs::permissions(dir_ / "tree/locked.txt", fs::perms::none);
    fs::create_directories(dir_ / "tree/shut");
    fs::permissions(dir_ / "tree/shut", fs::perms::none);
    // The positions keep the list sorted: locked.txt goes after fifo, and shut then goes after
    // locked.txt and before socket. The second insertion counts on the first having been made.
    expectedLines.insert(expectedLines.begin() + 2, "yk: tree/locked.txt: skipped: Permission denied");
    expectedLines.insert(expectedLines.begin() + 3,
                         "yk: tree/shut: skipped: cannot list it: Permission denied");
  }
  const ToolRun run = create({"out.yk", "tree", "./tree", "missing"});
  ::close(sock);
  // Status 1 means that an archive was written but some inputs were left out, as opposed to 2,
  // where nothing is written.
  EXPECT_EQ(run.status, 1) << run.err;
  std::string expected;
  for (const std::string& line : expectedLines) expected += line + "\n";
  EXPECT_EQ(run.err, expected);
  const ReadBack back = readArchive(dir_ / "out.yk");
  ASSERT_EQ(back.result, RES_OK);
  // A link's entry holds its target, so a reader without the metadata sees a small file.
  EXPECT_EQ(back.entries, (std::vector<Listed>{{"tree", true, ""},
                                               {"tree/dangling", false, "no/such/target"},
                                               {"tree/ok.txt", false, "fine"}}));
  // --dereference: the dangling link cannot be followed.
  const ToolRun followed = create({"--dereference", "d.yk", "tree/ok.txt", "tree/dangling"});
  EXPECT_EQ(followed.status, 1);
  EXPECT_EQ(followed.err, "yk: tree/dangling: skipped: dangling symbolic link\n");
}

TEST_F(YkCreateTest, AFileWhoseSizeChangesWhileReadIsSkipped) {
  // A sysfs file states 4096 bytes and holds a few: to the reader it changed size.
  const std::string sysFile = "/sys/devices/system/cpu/online";
  std::error_code ec;
  // On failure file_size returns the largest value of its type, so the comparison already leads to
  // a skip. A system whose sysfs states another size is skipped as well.
  if (fs::file_size(sysFile, ec) != 4096 || ec) GTEST_SKIP() << "no sysfs file of that kind";
  dir_.write("ok.txt", "fine");
  const ToolRun run = create({"out.yk", sysFile, "ok.txt"});
  EXPECT_EQ(run.status, 1);
  // The notice about the leading slash comes from the absolute path and is printed before the file
  // is read, so it precedes the skip line.
  EXPECT_EQ(run.err, "yk: removing leading /\nyk: " + sysFile +
                         ": skipped: changed its size while it was being read\n");
  EXPECT_EQ(readArchive(dir_ / "out.yk").entries, (std::vector<Listed>{{"ok.txt", false, "fine"}}));
}

TEST_F(YkCreateTest, SameBytesForEveryThreadCountAndEveryRun) {
  for (unsigned i = 0; i < 12; ++i) {
    // Twelve files in three directories, from 9000 to 86000 bytes, each with its own seed, so that
    // blocks differ in size and content and threads finish them at different times.
    dir_.write("tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i), sampleText(9000 + 7000 * i, i));
  }
  // The last row repeats the first, which compares two runs with identical options; the rows
  // between vary only the thread count and its spelling.
  const std::vector<std::vector<std::string>> variants{{"--block-size=32K"},
                                                       {"--block-size=32K", "-T", "1"},
                                                       {"--block-size=32K", "-T3"},
                                                       {"--block-size=32K", "--threads=16"},
                                                       {"--block-size=32K", "-T", "0"},
                                                       {"--block-size=32K"}};
  std::string reference;
  for (const auto& options : variants) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"out.yk", "tree"});
    ASSERT_EQ(create(args).status, 0);
    const std::string bytes = dir_.read("out.yk");
    if (reference.empty()) {
      reference = bytes;
      // Guards the test itself: with only one block there would be nothing for several threads to
      // finish out of order, and equal bytes would say little.
      EXPECT_GT(readArchive(dir_ / "out.yk").blockMembers.size(), 5u);
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints the options and not two whole
    // archives.
    EXPECT_TRUE(bytes == reference) << ::testing::PrintToString(options);
  }
}

TEST_F(YkCreateTest, MetadataChangesNothingYkDecShowsOrExtracts) {
  dir_.write("tree/run", "#!/bin/sh\n");
  dir_.write("tree/sub/data.txt", sampleText(3000));
  fs::create_symlink("run", dir_ / "tree/sh");
  ASSERT_EQ(create({"rich.yk", "tree"}).status, 0);
  ASSERT_EQ(create({"--no-metadata", "plain.yk", "tree"}).status, 0);
  // Shows that the first archive really carries metadata; without that, the equal outputs below
  // would hold trivially.
  EXPECT_GT(fs::file_size(dir_ / "rich.yk"), fs::file_size(dir_ / "plain.yk"));
  // YkDec writes into its current directory: run it from two directories of its own.
  ToolDir richDir;
  ToolDir plainDir;
  // Both copies get the same name, so output that mentions the archive cannot differ for that
  // reason alone.
  fs::copy_file(dir_ / "rich.yk", richDir / "a.yk");
  fs::copy_file(dir_ / "plain.yk", plainDir / "a.yk");
  for (const char* command : {"l", "t", "e"}) {
    const ToolRun rich = richDir.run("YkDec", {command, "a.yk"});
    const ToolRun plain = plainDir.run("YkDec", {command, "a.yk"});
    EXPECT_EQ(rich.status, 0);
    EXPECT_EQ(rich.out, plain.out);
  }
  // The "e" command drops the directories and puts every file straight into the current directory,
  // which is why sub/data.txt appears as data.txt.
  EXPECT_EQ(richDir.list(), (std::vector<std::string>{"a.yk", "data.txt", "run", "sh"}));
  EXPECT_EQ(richDir.list(), plainDir.list());
  for (const char* name : {"data.txt", "run", "sh"}) EXPECT_EQ(richDir.read(name), plainDir.read(name));
  EXPECT_EQ(richDir.read("sh"), "run");
}

TEST_F(YkCreateTest, StoresTheDocumentedMetadataBytes) {
  dir_.write("bin/run", "#!/bin/sh\n");
  fs::create_symlink("run", dir_ / "bin/sh");
  ::chmod((dir_ / "bin").c_str(), 0755);
  ::chmod((dir_ / "bin/run").c_str(), 0755);
  // utimensat takes the access time first and the modification time second. They differ by half a
  // second, so the expected bytes show which of the two is stored.
  const timespec times[2] = {{1700000000, 0}, {1700000000, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "bin/run").c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "bin/sh").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  // The directory's time is set last, because creating run and the link inside it updated its
  // modification time.
  const timespec dirTimes[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "bin").c_str(), dirTimes, 0), 0);
  // Copied data and a plain header leave the property bytes readable in the archive, so they can
  // be searched for directly.
  ASSERT_EQ(create({"--method=copy", "--plain-header", "m.yk", "bin"}).status, 0);
  const std::string archive = dir_.read("m.yk");
  // Numbers are little-endian: 1700000000 is 0x6553F100, stored as 00 F1 53 65 and four zero
  // bytes, and 500000000 nanoseconds is 0x1DCD6500. Size 37 is the flag byte plus three times of
  // 12 bytes, and 13 is the flag plus three modes of 4. In the link property, 00 says that not all
  // entries are links, and 0x20 marks the third, counting from the high bit. The explicit length
  // is needed because the text contains NUL bytes.
  const std::string expected(
      "\xE0\x01\x4B\x59\x25\x01"                  // ID_YK_MTIME, size 37, all defined
      "\x00\xF1\x53\x65\x00\x00\x00\x00\x00\x00\x00\x00"  // bin
      "\x00\xF1\x53\x65\x00\x00\x00\x00\x00\x65\xCD\x1D"  // bin/run
      "\x00\xF1\x53\x65\x00\x00\x00\x00\x00\x65\xCD\x1D"  // bin/sh, the link's own time
      "\xE0\x02\x4B\x59\x0D\x01"                  // ID_YK_MODE, size 13, all defined
      "\xED\x01\x00\x00\xED\x01\x00\x00\xFF\x01\x00\x00"  // 0755, 0755, 0777
      "\xE0\x03\x4B\x59\x02\x00\x20",                // ID_YK_LINK: bin/sh
      6 + 36 + 6 + 12 + 7);
  EXPECT_TRUE(contains(archive, expected));
  ASSERT_EQ(create({"--method=copy", "--no-metadata", "plain.yk", "bin"}).status, 0);
  const std::string plain = dir_.read("plain.yk");
  // None of these identifiers contains a zero byte, so each can be passed as an ordinary C string
  // and is searched for in full.
  for (const char* id : {"\xE0\x01\x4B\x59", "\xE0\x02\x4B\x59", "\xE0\x03\x4B\x59"}) {
    EXPECT_FALSE(contains(plain, id));
  }
}

}  // namespace
}  // namespace ykdec
