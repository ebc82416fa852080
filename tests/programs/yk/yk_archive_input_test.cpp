// The ARCHIVE operand of yk list, test and extract as processes: standard input ("-") as a
// pipe or a file, a FIFO by name, and every way an archive can fail to open, each told
// in its own words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/reference_crc.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"
#include "yk_run.h"

namespace ykdec::test {
namespace {

namespace fs = std::filesystem;

// Builds small archives in memory, writes them into a fresh ToolDir, runs the built yk as a child
// process and compares its exit status, output and errors with expected text. Three tests walk
// tables of cases; the other two drive a live child step by step, because a signal has to arrive
// while the run is held up halfway. The entries made here feed the first four tests and fix their
// expected listing and totals (6 + 6 = 12 bytes in 2 files), so a change here must be carried into
// those strings.
std::string archiveBytes() {
  const std::vector<tools::WriterEntry> entries = {
      tools::dirEntry("d"), tools::fileEntry("d/a.txt", std::string("alpha\n")),
      tools::fileEntry("b.txt", std::string("bravo\n"))};
  const std::vector<uint8_t> bytes = tools::writeArchive(entries, tools::WriterOptions{});
  return std::string(bytes.begin(), bytes.end());
}

void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs `script` with sh in `dir`, "$0" naming the built yk.
ToolRun shell(const ToolDir& dir, const std::string& script) {
  // sh takes the first argument after the -c script as $0, so the path of yk never becomes part of
  // the script text and needs no escaping there.
  const ChildResult r =
      runChild("/bin/sh", {"-c", script, builtProgram("yk").string()}, dir.path());
  return ToolRun{r.exitStatus, r.signal, r.output, r.errors};
}

// "-" is standard input, whether a pipe or a file; a FIFO by name is read the same way;
// "./-" names a file. No temporary file is left (nor named while it is used).
TEST(YkArchiveInputTest, StandardInputAndFifosAreRead) {
  ToolDir d;
  writeBytes(d / "a.yk", archiveBytes());
  fs::create_directory(d / "tmp");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  const std::string listing = "         0  d\n         6  d/a.txt\n         6  b.txt\n";
  struct Case {
    const char* what;
    std::string script;
    std::string out;
  };
  // The status of a pipeline is that of its last command, so these rows check yk and not cat. In
  // the FIFO row cat runs in the background because opening a FIFO for writing blocks until a
  // reader opens it; in the foreground it would wait forever for a yk not yet started.
  const Case cases[] = {
      {"list from a pipe", "cat a.yk | TMPDIR=tmp \"$0\" list -", listing},
      {"test from a pipe", "cat a.yk | TMPDIR=tmp \"$0\" test -T 2 -",
       "2 files, 12 bytes, 0 damaged\n"},
      {"extract -c from a pipe", "cat a.yk | TMPDIR=tmp \"$0\" extract -c - b.txt", "bravo\n"},
      {"extract from a pipe", "cat a.yk | TMPDIR=tmp \"$0\" extract -C out - && cat out/d/a.txt",
       "alpha\n"},
      {"list from a file on standard input", "TMPDIR=tmp \"$0\" list - <a.yk", listing},
      {"list a FIFO by name", "cat a.yk >fifo & TMPDIR=tmp \"$0\" list fifo", listing},
      {"./- names a file", "cp a.yk ./- && \"$0\" list ./- b.txt", "         6  b.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Extraction starts from an empty folder in each case, so a file left by an earlier row cannot
    // make a later one pass.
    fs::remove_all(d / "out");
    fs::create_directory(d / "out");
    const ToolRun r = shell(d, c.script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(d.list("tmp").empty());
  }
}

// A signal while standard input is still being copied leaves nothing behind either.
TEST(YkArchiveInputTest, ASignalWhileCopyingStandardInputLeavesNoFile) {
  ToolDir d;
  fs::create_directory(d / "tmp");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  // With exec, yk takes over the process of the shell, so yk.pid() is yk itself and the SIGTERM
  // below reaches it rather than a waiting sh.
  ChildProcess yk(
      "/bin/sh", {"-c", "TMPDIR=tmp exec \"$0\" test fifo", builtProgram("yk").string()}, d.path());
  // This open returns only once yk has opened the FIFO for reading, which proves that yk is
  // running before anything is written.
  const int fifo = ::open((d / "fifo").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  const std::string bytes = archiveBytes();
  // Only half of the bytes go in and the descriptor stays open, so yk sees neither a whole archive
  // nor an end of file and has to keep waiting for more.
  ASSERT_EQ(::write(fifo, bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Checked while yk is still running: whatever it copies into must have no name in TMPDIR even
  // now, since a signal gives no chance to remove it later.
  EXPECT_TRUE(d.list("tmp").empty());
  ::kill(yk.pid(), SIGTERM);
  // The child is reaped before the FIFO is closed. Closing first would give yk an end of file, and
  // it could then finish with an error of its own instead of dying from the signal.
  const ChildResult r = yk.wait();
  ::close(fifo);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_TRUE(d.list("tmp").empty());
}

// Each way of not opening is named, the same for every command, with exit status 2.
TEST(YkArchiveInputTest, EachFailureToOpenSaysWhatItIs) {
  const std::string good = archiveBytes();
  const std::string size = std::to_string(good.size());
  // Returns a fresh copy with one byte replaced, so damage from one case never adds up with that
  // of another.
  auto changed = [&good](size_t at, char to) {
    std::string bytes = good;
    bytes[at] = to;
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;  // written as x.yk
    std::string message;
  };
  // The checksum kept in bytes 8 to 11 covers bytes 12 to 31. Byte 6 lies outside it, so changing
  // it alone yields the version message, while flipping a bit of byte 14 yields the CRC mismatch.
  // The header is the tail of the archive, so cutting 10 bytes or altering the last but one hits
  // the header, and its expected end equals the full size.
  const Case cases[] = {
      {"empty file", "", "yk: x.yk: not a Yk archive: it is empty\n"},
      {"text file", "hello, world\n", "yk: x.yk: not a Yk archive\n"},
      {"three bytes of a signature", good.substr(0, 3),
       "yk: x.yk: truncated: 3 bytes, its signature header was to end at byte 32\n"},
      {"cut in the signature header", good.substr(0, 20),
       "yk: x.yk: truncated: 20 bytes, its signature header was to end at byte 32\n"},
      {"cut in the header", good.substr(0, good.size() - 10),
       "yk: x.yk: truncated: " + std::to_string(good.size() - 10) +
           " bytes, its header was to end at byte " + size + "\n"},
      {"another major version", changed(6, 1),
       "yk: x.yk: a Yk archive of version 1, which this program does not read\n"},
      {"signature header damaged", changed(14, static_cast<char>(good[14] ^ 1)),
       "yk: x.yk: the signature header is damaged (CRC mismatch)\n"},
      {"header damaged", changed(good.size() - 2, static_cast<char>(good[good.size() - 2] ^ 1)),
       "yk: x.yk: the header is damaged\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"list", "test", "extract"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + command);
      ToolDir d;
      writeBytes(d / "x.yk", c.bytes);
      const ToolRun r = d.yk({command, "x.yk"});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, c.message);
      EXPECT_EQ(r.out, "");
    }
  }
  ToolDir d;
  fs::create_directory(d / "dir");
  EXPECT_EQ(d.yk({"list", "dir"}).err, "yk: dir: is a directory\n");
  // The same archive with its header moved to 3 GiB, in a sparse file: positions past
  // 32 bits are reached.
  uint64_t oldOffset = 0;
  // Reads the 64-bit little-endian header offset in bytes 12 to 19, highest byte first: 2C 01
  // followed by zeros gives 0x012C = 300. The cast to uint8_t stops a char of 0x80 or more from
  // being sign-extended over the higher bits.
  for (int i = 7; i >= 0; --i) oldOffset = oldOffset << 8 | static_cast<uint8_t>(good[12 + i]);
  // The offset counts from the end of the 32-byte signature header, so this keeps that header and
  // all that lies before the archive header.
  std::string far = good.substr(0, 32 + oldOffset);
  // 3 << 30 is 3221225472, more than a signed 32-bit integer holds, so the shift is done in 64
  // bits.
  const uint64_t offset = uint64_t{3} << 30;
  for (int i = 0; i < 8; ++i) far[12 + i] = static_cast<char>(offset >> (8 * i));
  // Must follow the new offset, as the sum covers bytes 12 to 31, which include it. A sum taken
  // earlier would end in the CRC mismatch message instead of a listing.
  const uint32_t crc = referenceCrc32(reinterpret_cast<const uint8_t*>(far.data()) + 12, 20);
  for (int i = 0; i < 4; ++i) far[8 + i] = static_cast<char>(crc >> (8 * i));
  {
    // The inner scope closes the stream, so all bytes have reached the file before yk opens it.
    // Seeking past the end and writing there leaves a hole that reads as zeros.
    std::ofstream out(d / "far.yk", std::ios::binary);
    out << far;
    out.seekp(static_cast<std::streamoff>(32 + offset));
    out << good.substr(32 + oldOffset);
  }
  const ToolRun farList = d.yk({"list", "far.yk"});
  EXPECT_EQ(farList.status, 0) << farList.err;
  EXPECT_EQ(farList.out, "         0  d\n         6  d/a.txt\n         6  b.txt\n");
  EXPECT_EQ(d.yk({"test", "missing.yk"}).err,
            "yk: missing.yk: cannot open: No such file or directory\n");
  // Standard input is empty here, and the message calls it by that name rather than "-".
  const ToolRun emptyInput = d.yk({"extract", "-c", "-"});
  EXPECT_EQ(emptyInput.status, 2);
  EXPECT_EQ(emptyInput.err, "yk: standard input: not a Yk archive: it is empty\n");
}

// One option set across the read commands (-q, -v, -T with 0 for every CPU, -h, -V) and
// one message style: every line on standard error starts with "yk: ".
TEST(YkArchiveInputTest, ReadCommandsShareOptionsAndMessageStyle) {
  ToolDir d;
  writeBytes(d / "a.yk", archiveBytes());
  // The writer stores the name "../evil" as given, which lets the extract row below check that yk
  // refuses it with status 1, as opposed to 2 for a wrong command line.
  const std::vector<tools::WriterEntry> hostile = {tools::fileEntry("../evil", std::string("x")),
                                                   tools::fileEntry("ok", std::string("y"))};
  const std::vector<uint8_t> hostileBytes = tools::writeArchive(hostile, tools::WriterOptions{});
  writeBytes(d / "h.yk", std::string(hostileBytes.begin(), hostileBytes.end()));
  // Empty files stand before and after the one with data, so -v has to name files without content
  // too, and in archive order.
  const std::vector<tools::WriterEntry> empties = {tools::fileEntry("e0", std::string()),
                                                   tools::fileEntry("f", std::string("x")),
                                                   tools::fileEntry("e1", std::string())};
  const std::vector<uint8_t> emptiesBytes = tools::writeArchive(empties, tools::WriterOptions{});
  writeBytes(d / "e.yk", std::string(emptiesBytes.begin(), emptiesBytes.end()));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string listing = "         0  d\n         6  d/a.txt\n         6  b.txt\n";
  const std::string summary = "2 files, 12 bytes, 0 damaged\n";
  const std::string version = std::string("yk ") + EXPECTED_VERSION + "\n";
  // The rows with both -q and -v show that quiet does not silence the names. Those names go to
  // standard output, except with -c: there standard output carries the file's bytes, so they move
  // to standard error.
  const Case cases[] = {
      {{"list", "-T", "0", "a.yk"}, 0, listing, ""},
      {{"test", "-q", "-T", "0", "a.yk"}, 0, summary, ""},
      {{"test", "--quiet", "--threads=1", "-v", "a.yk"}, 0, "d/a.txt\nb.txt\n" + summary, ""},
      {{"test", "-qv", "e.yk"}, 0, "e0\nf\ne1\n3 files, 1 bytes, 0 damaged\n", ""},
      {{"extract", "-q", "-T", "0", "-C", "o1", "a.yk"}, 0, "", ""},
      {{"extract", "--quiet", "-v", "-C", "o2", "a.yk"}, 0, "d\nd/a.txt\nb.txt\n", ""},
      {{"extract", "-qvc", "a.yk", "b.txt"}, 0, "bravo\n", "b.txt\n"},
      {{"extract", "-q", "-C", "o3", "h.yk"},
       1,
       "",
       "yk: ../evil: refused: its name has a '..' component\n"},
      {{"extract", "-x", "a.yk"},
       2,
       "",
       "yk: unknown option: -x\nTry 'yk extract --help' for more information.\n"},
      {{"test", "-T", "2000", "a.yk"},
       2,
       "",
       "yk: thread count must be a number from 0 to 1024: 2000\n"
       "Try 'yk test --help' for more information.\n"},
      {{"list"}, 2, "", "yk: no archive given\nTry 'yk list --help' for more information.\n"},
      {{"list", "-V"}, 0, version, ""},
      {{"test", "--version"}, 0, version, ""},
      {{"extract", "-V"}, 0, version, ""},
  };
  // The folders named by -C in the rows above have to be made before the loop runs them.
  for (const char* dir : {"o1", "o2", "o3"}) fs::create_directory(d / dir);
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ToolRun r = d.yk(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(d.read("o2/d/a.txt"), "alpha\n");
  for (const char* command : {"list", "test", "extract"}) {
    const ToolRun help = d.yk({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("  -h, --help"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  -T, --threads=N"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("ARCHIVE - is standard"), std::string::npos) << help.out;
  }
  // A failed write of standard output, in the same words.
  ChildOptions full;
  // On Linux each write to /dev/full fails with "No space left on device", so even this short
  // listing cannot be delivered.
  full.standardOutput = "/dev/full";
  const ChildResult r = runChild(builtProgram("yk"), {"list", "a.yk"}, d.path(), full);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.errors, "yk: cannot write standard output: No space left on device\n");
}

// SIGINT while the progress line is on a terminal: the line is cleared before the
// process ends. yk extract -c writes into a pipe that is read slowly, a piece at a time,
// until the progress line is drawn (half a second into the run), and then no more, so
// that the run stops in its middle until the signal comes.
TEST(YkArchiveInputTest, SigintClearsTheProgressLine) {
  ToolDir d;
  std::vector<tools::WriterEntry> entries;
  // Twelve files of 300000 bytes make 3600000 bytes, far beyond the 65536 a Linux pipe holds by
  // default, so yk blocks whenever the reader stops. The count of 12 is repeated in
  // blockMemberCounts and must change with it.
  for (int i = 0; i < 12; ++i)
    entries.push_back(tools::fileEntry("f" + std::to_string(i), std::string(300000, 'a' + i)));
  tools::TestWriterOptions options;
  options.method = tools::WriterMethod::copy;
  options.blockMemberCounts = std::vector<uint32_t>(12, 1);
  const std::vector<uint8_t> bytes = tools::writeArchive(entries, options);
  writeBytes(d / "a.yk", std::string(bytes.begin(), bytes.end()));

  // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const char* slaveName = ::ptsname(master);
  ASSERT_NE(slaveName, nullptr);
  // ptsname may return a static buffer, so the name is copied. This and the two paths below are
  // made before fork, leaving the child nothing but system calls up to exec.
  const std::string slave = slaveName;
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const std::string program = builtProgram("yk").string();
  const std::string archive = (d / "a.yk").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int terminal = ::open(slave.c_str(), O_RDWR);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    ::close(output[0]);
    ::execl(program.c_str(), program.c_str(), "extract", "-T", "1", "-c", archive.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(output[1]);
  std::string screen;
  std::vector<char> sink(4096);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  ::fcntl(output[0], F_SETFL, O_NONBLOCK);
  char piece[4096];
  // Each pass takes at most 4096 bytes from the pipe and sleeps at least 1 ms, so 3600000 bytes
  // need about 879 passes, or 0.88 s. yk is therefore still writing when the progress line falls
  // due. Both descriptors are non-blocking, so a silent terminal cannot stop the draining, and the
  // deadline ends the loop if no line appears.
  while (screen.find("MiB/s") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(master, piece, sizeof piece);
    if (n > 0) screen.append(piece, static_cast<size_t>(n));
    (void)!::read(output[0], sink.data(), sink.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(screen.find("MiB/s"), std::string::npos) << screen;
  // Drawn, and the run is stuck on its full standard output again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child is gone, but what it wrote last is still buffered in the terminal. A read that finds
  // nothing more returns an error instead of blocking, which ends the loop.
  for (;;) {
    const ssize_t n = ::read(master, piece, sizeof piece);
    if (n <= 0) break;
    screen.append(piece, static_cast<size_t>(n));
  }
  ::close(master);
  ::close(output[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // Searches from the end, so the blanks must follow the last drawing of the line, not an earlier
  // one.
  const size_t drawn = screen.rfind("MiB/s");
  ASSERT_NE(drawn, std::string::npos);
  const std::string after = screen.substr(drawn);
  EXPECT_NE(after.find("\r" + std::string(60, ' ')), std::string::npos)
      << "the progress line stays: " << after;
}

}  // namespace
}  // namespace ykdec::test
