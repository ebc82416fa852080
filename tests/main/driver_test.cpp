// The YkDec program as a user meets it: run as a process in a fresh directory
// on archives made here, its standard output compared byte for byte and its
// exit status checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "encoder/rcm_encoder.h"
#include "extract/handmade_archive.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "main/messages.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec {
namespace {

using test::ChildResult;
using test::runYkDec;
using test::ScratchDir;
using tools::dirEntry;
using tools::fileEntry;
using tools::WriterEntry;
using tools::TestWriterOptions;

// Every expected output starts with this text, which expectRun puts in front. It uses the
// constants of the build under test, so a new version or release date needs no change here.
const std::string TITLE = std::string("\nYkDec ") + YKDEC_VERSION + " : Yk archive decoder : " +
                          RELEASE_DATE + "\n";
// The leading newline leaves a blank line after a listing or after progress lines, since those
// already end with a newline of their own.
const std::string OK = "\nEverything is Ok\n";

// Both error forms begin with a newline because the progress line before them is still open:
// "\nTesting    m0" + code(1) reads as the progress line, then "ERROR #1" on the next. When
// named() is followed by code(), a blank line stands between the two.
std::string named(const std::string& text) { return "\nERROR: " + text + "\n"; }
std::string code(int c) { return "\nERROR #" + std::to_string(c) + "\n"; }

// Takes the characters without a terminating zero, so "one" becomes exactly three bytes and can be
// compared with an extracted file.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// "f" + std::to_string(i), built by appending (the operator+ form trips a
// false -Wrestrict of GCC 12 at -O3).
std::string numbered(const char* prefix, uint32_t i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

using test::writeFile;

// Runs YkDec in `dir` and checks its output after the title and its status.
void expectRun(const ScratchDir& dir, const std::vector<std::string>& args,
               const std::string& expected, int status) {
  // The whole output is compared, so a stray blank line fails as well. The arguments are printed
  // with each failure because many callers loop over a table, where the line alone does not tell
  // which case failed.
  const ChildResult run = runYkDec(args, dir.path());
  EXPECT_EQ(run.output, TITLE + expected) << ::testing::PrintToString(args);
  EXPECT_EQ(run.exitStatus, status) << ::testing::PrintToString(args);
}

// The smallest useful archive: one file of one byte. It lists as a single line and tests as a
// single member.
std::vector<uint8_t> goodArchive() { return tools::writeArchive({fileEntry("a.txt", "a")}, tools::WriterOptions{}); }

// Pins down which check comes first when several things are wrong with a command line, and that
// errors give exit status 1 while the bare usage text gives 0.
TEST(DriverTest, CommandLineMessages) {
  ScratchDir dir;
  dir.write("good.yk", goodArchive());
  std::vector<uint8_t> damaged = goodArchive();
  // Inverting the first byte is enough for the archive to be refused when it is opened, which
  // shows as code 6.
  damaged[0] ^= 0xFF;
  dir.write("damaged.yk", damaged);
  const std::string usage =
      "\nUsage: YkDec <command> <archive_name>\n\n<Commands>\n"
      "  e: Extract files from archive\n  l: List contents of archive\n"
      "  t: Test integrity of archive\n";
  // The size is right-aligned in ten columns and followed by two spaces and the name, so the
  // one-digit size has nine spaces before it.
  const std::string listing = "         1  a.txt\n";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
    int status;
  };
  // The rows fix an order of checks. With fewer than two arguments the command is refused at once,
  // without a code. Otherwise the archive is opened before the command is judged: the unknown "x"
  // reports the missing or damaged file, and only with good.yk does a wrong command show, then
  // followed by code 5. Commands match exactly, so "L", "list", "lx" and "" all fail, and words
  // after the archive name are ignored.
  const std::vector<Case> cases = {
      {{}, usage, 0},
      {{"l"}, named("incorrect command"), 1},
      {{"x"}, named("incorrect command"), 1},
      {{"x", "missing.yk"}, named("can not open input file"), 1},
      {{"l", "missing.yk"}, named("can not open input file"), 1},
      {{"x", "damaged.yk"}, code(6), 1},
      {{"l", "damaged.yk"}, code(6), 1},
      {{"L", "good.yk"}, named("incorrect command") + code(5), 1},
      {{"list", "good.yk"}, named("incorrect command") + code(5), 1},
      {{"lx", "good.yk"}, named("incorrect command") + code(5), 1},
      {{"", "good.yk"}, named("incorrect command") + code(5), 1},
      {{"l", "good.yk"}, listing + OK, 0},
      {{"l", "good.yk", "ignored", "words"}, listing + OK, 0},
      {{"t", "good.yk"}, "\nTesting    a.txt\n" + OK, 0},
  };
  for (const Case& c : cases) expectRun(dir, c.args, c.expected, c.status);
  // Neither listing, testing nor a refused command may leave a file behind.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"damaged.yk", "good.yk"}));
}

TEST(DriverTest, ArchiveWithoutEntries) {
  // An archive without entries can be written with or without a header, and the user must see no
  // difference between the two.
  for (const bool withoutHeader : {true, false}) {
    ScratchDir dir;
    TestWriterOptions options;
    options.omitHeaderWhenEmpty = withoutHeader;
    dir.write("empty.yk", tools::writeArchive({}, options));
    // Listing prints nothing between the title and the closing message, while "t" and "e" print
    // the newline that opens their progress block even when no entry follows.
    expectRun(dir, {"l", "empty.yk"}, OK, 0);
    expectRun(dir, {"t", "empty.yk"}, "\n" + OK, 0);
    expectRun(dir, {"e", "empty.yk"}, "\n" + OK, 0);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"empty.yk"});
  }
}

// Two directories, an empty file and three files with data, in an order that is not alphabetical,
// so that output in archive order can be told from sorted output. The name with multi-byte
// characters is split after \xA9 because the "e" that follows is a hexadecimal digit and would be
// read as part of the escape.
std::vector<WriterEntry> mixedEntries() {
  std::vector<uint8_t> binary(5000);
  // Gives values from 0 to 250 in a pattern that repeats every 251 bytes: index 35 gives 245, and
  // index 36 gives 252 % 251 = 1.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i * 7 % 251);
  return {dirEntry("docs"),
          fileEntry("docs/readme.txt", "read me, read me, read me\n"),
          fileEntry("empty.txt", std::vector<uint8_t>{}),
          fileEntry("donn\xC3\xA9" "es/\xE2\x82\xAC-\xF0\x9F\x98\x80.bin", binary),
          dirEntry("docs/sub"),
          fileEntry("docs/sub/last", "z")};
}

// Must stay in step with mixedEntries(): the same order, directories and empty files with size 0,
// and 26 for the readme, whose text is three times "read me", two separators of two bytes and a
// newline.
const std::string MIXED_LISTING =
    "         0  docs\n"
    "        26  docs/readme.txt\n"
    "         0  empty.txt\n"
    "      5000  donn\xC3\xA9" "es/\xE2\x82\xAC-\xF0\x9F\x98\x80.bin\n"
    "         0  docs/sub\n"
    "         1  docs/sub/last\n";

TEST(DriverTest, ListAndTestEveryStorageLayout) {
  struct Variant {
    const char* what;
    TestWriterOptions options;
  };
  // The count must match the indexes filled in below. A variant left without a name would reach
  // SCOPED_TRACE with an indeterminate pointer, because what has no initializer.
  std::vector<Variant> variants(6);
  // Sets no option, so this variant runs with the defaults of TestWriterOptions.
  variants[0].what = "solid RCM";
  variants[1].what = "block per file, Copy";
  variants[1].options.layout = tools::BlockLayout::blockPerFile;
  variants[1].options.method = tools::WriterMethod::copy;
  variants[2].what = "two blocks, Copy then RCM";
  // The counts cover only the files that have data: the readme and the .bin file go into the first
  // block, docs/sub/last into the second. Directories and the empty file are in no block, so 2 + 1
  // accounts for the whole archive.
  variants[2].options.blockMemberCounts = {2, 1};
  variants[2].options.blockMethods = {tools::WriterMethod::copy, tools::WriterMethod::rcm};
  variants[3].what = "packed header";
  variants[3].options.packedHeader = true;
  variants[4].what = "packed header of two levels";
  variants[4].options.packedHeader = true;
  variants[4].options.headerPackLevels = 2;
  variants[5].what = "RCM with end markers";
  variants[5].options.endMarker = true;
  variants[5].options.layout = tools::BlockLayout::blockPerFile;

  // One text serves all six variants, since the way the data is stored must not show in what the
  // user reads. "Directory" and "Testing" are padded to eleven columns so that the names line up.
  const std::string testing =
      "\nDirectory  docs\n"
      "Testing    docs/readme.txt\n"
      "Testing    empty.txt\n"
      "Testing    donn\xC3\xA9" "es/\xE2\x82\xAC-\xF0\x9F\x98\x80.bin\n"
      "Directory  docs/sub\n"
      "Testing    docs/sub/last\n";
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    ScratchDir dir;
    dir.write("mixed.yk", tools::writeArchive(mixedEntries(), v.options));
    // Listing and testing run on the same archive, so a layout whose header reads well but whose
    // data does not decode passes here and fails on the next line.
    expectRun(dir, {"l", "mixed.yk"}, MIXED_LISTING + OK, 0);
    expectRun(dir, {"t", "mixed.yk"}, testing + OK, 0);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"mixed.yk"});
  }
}

TEST(DriverTest, ListPrintsSizesOf2To31AndMoreUnsigned) {
  // The values are 2^31, one in between and 2^32 - 1. Handled as a signed 32-bit number, the first
  // would print as -2147483648 and the last as -1.
  for (const uint64_t size : {uint64_t{2147483648u}, uint64_t{3000000000u}, uint64_t{4294967295u}}) {
    test::HandBlock block;  // never decoded by "l"
    // Only the header claims this size and no such data is stored, which keeps the archive tiny.
    // The single member has to account for the whole block, so both fields get the same value.
    block.outSize = size;
    block.memberSizes = {size};
    block.names = {"big"};
    ScratchDir dir;
    dir.write("big.yk", test::handArchive(block));
    // Each of these sizes has ten digits and fills the column, so no padding is expected before
    // it.
    expectRun(dir, {"l", "big.yk"}, std::to_string(size) + "  big\n" + OK, 0);
  }
}

TEST(DriverTest, ExtractWritesEachFileUnderItsLastNameComponent) {
  // At 70000 bytes the content is longer than 65536, so extraction is also checked on a file that
  // does not fit a 64 KiB buffer.
  std::vector<uint8_t> binary(70000);
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i * 31 / 7);
  // Each entry checks one rule of naming. Only "/" separates components, so "a\b.txt" keeps its
  // whole name. The directory "top" is reported but not created, and two entries that end in x.txt
  // write to the same file.
  const std::vector<WriterEntry> entries = {
      dirEntry("top"),
      fileEntry("top/sub/one.txt", "one"),
      fileEntry("a\\b.txt", "backslash"),
      fileEntry("top/two.bin", binary),
      fileEntry("zero", std::vector<uint8_t>{}),
      fileEntry("first/x.txt", "earlier"),
      fileEntry("second/x.txt", "later wins"),
  };
  const std::string extracting =
      "\nDirectory  top\n"
      "Extracting top/sub/one.txt\n"
      "Extracting a\\b.txt\n"
      "Extracting top/two.bin\n"
      "Extracting zero\n"
      "Extracting first/x.txt\n"
      "Extracting second/x.txt\n";
  for (const auto method : {tools::WriterMethod::rcm, tools::WriterMethod::copy}) {
    TestWriterOptions options;
    options.method = method;
    ScratchDir dir;
    dir.write("files.yk", tools::writeArchive(entries, options));
    // The older text has 26 bytes and the entry that replaces it last has 10. If the file were
    // overwritten without being cut, the tail of the old text would remain and the comparison
    // below would fail.
    dir.write("x.txt", bytesOf("an older file of that name"));
    expectRun(dir, {"e", "files.yk"}, extracting + OK, 0);
    // "top" is missing from this list on purpose: extraction is flat and makes no directories.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a\\b.txt", "files.yk", "one.txt", "two.bin",
                                                    "x.txt", "zero"}));
    EXPECT_EQ(dir.read("one.txt"), bytesOf("one"));
    EXPECT_EQ(dir.read("a\\b.txt"), bytesOf("backslash"));
    EXPECT_EQ(dir.read("two.bin"), binary);
    EXPECT_TRUE(dir.read("zero").empty());
    EXPECT_EQ(dir.read("x.txt"), bytesOf("later wins"));
  }
}

// Every level's archive, its blocks parsed in segments on several threads, passes YkDec t.
TEST(DriverTest, EveryLevelsSegmentedArchivePassesTheTest) {
  std::vector<WriterEntry> entries;
  std::vector<uint8_t> text;
  // Each line has 31 to 33 bytes, since the number takes one to three digits, and the loop ends
  // with the first line that brings the text to 60000 bytes or more.
  for (uint32_t i = 0; text.size() < 60000; ++i) {
    const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the segmented sample\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  entries.push_back(fileEntry("a.txt", text));
  // The reversed text has the same length and the same byte counts as a.txt but other sequences,
  // while c.txt below repeats a.txt exactly, so the encoder meets both new and repeated data.
  entries.push_back(fileEntry("b.txt", std::vector<uint8_t>(text.rbegin(), text.rend())));
  entries.push_back(fileEntry("c.txt", text));
  for (int level = 1; level <= 9; ++level) {
    TestWriterOptions options;
    options.encoderLevel = level;
    // Each file is a little over 60000 bytes, so it spans more than three segments of this size
    // and gives the four threads work to share.
    options.rcmSegmentSize = 20000;
    options.threads = 4;
    ScratchDir dir;
    dir.write("s.yk", tools::writeArchive(entries, options));
    const ChildResult run = runYkDec({"t", "s.yk"}, dir.path());
    EXPECT_EQ(run.exitStatus, 0) << "level " << level;
    // Looks only for the closing message, as the exact progress text is compared in other tests.
    // The level is named because the loop covers all nine.
    EXPECT_NE(run.output.find("Everything is Ok"), std::string::npos) << "level " << level;
  }
}

TEST(DriverTest, FileMetadataChangesNothingYkDecPrintsOrExtracts) {
  std::vector<WriterEntry> plain = {dirEntry("top"), fileEntry("top/run", "#!/bin/sh\n"),
                                    fileEntry("top/sh", "run"), fileEntry("empty", "")};
  // Starts as a copy, so the two archives differ in metadata alone and a difference in output can
  // have no other cause.
  std::vector<WriterEntry> rich = plain;
  rich[0].mode = 0755;
  rich[1].mode = 0755;
  rich[1].mtime = tools::EntryTime{1700000000, 500000000};
  rich[2].mode = 0777;
  rich[2].isLink = true;  // a link comes out as a small file holding its target
  // A time before 1970, which is stored as a negative number of seconds.
  rich[3].mtime = tools::EntryTime{-5, 0};
  struct Seen {
    std::vector<ChildResult> runs;
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> files;
  };
  // Runs the three commands on one archive in a fresh directory and gathers what can be observed:
  // output, exit status, file names and contents. The names are read after "e", so they include
  // the extracted files.
  auto see = [](const std::vector<WriterEntry>& entries) {
    ScratchDir dir;
    dir.write("a.yk", tools::writeArchive(entries, tools::WriterOptions{}));
    Seen seen;
    for (const char* command : {"l", "t", "e"}) seen.runs.push_back(runYkDec({command, "a.yk"}, dir.path()));
    seen.names = dir.list();
    for (const std::string& name : seen.names) {
      // The archive itself is left out because its bytes differ between the two runs: only one of
      // them holds the metadata.
      if (name != "a.yk") seen.files.push_back(dir.read(name));
    }
    return seen;
  };
  const Seen without = see(plain);
  const Seen with = see(rich);
  // The index follows the order of the commands in see(): 0 is "l", 1 is "t" and 2 is "e".
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(with.runs[i].output, without.runs[i].output);
    EXPECT_EQ(with.runs[i].exitStatus, 0);
    EXPECT_EQ(without.runs[i].exitStatus, 0);
  }
  EXPECT_EQ(with.names, (std::vector<std::string>{"a.yk", "empty", "run", "sh"}));
  EXPECT_EQ(with.names, without.names);
  EXPECT_EQ(with.files, without.files);
  // The names are sorted and a.yk is skipped, so files holds empty, run and sh in that order, and
  // index 2 is the link, written as a plain file with its target as content.
  EXPECT_EQ(with.files[2], bytesOf("run"));
}

TEST(DriverTest, UnusableOutputNamesStopTheRunAndKeepEarlierFiles) {
  // Each name's last component is empty, "." or "..": nothing can be created
  // under it, and nothing is created anywhere else.
  for (const std::string name : {"dir/", "", ".", "..", "a/..", "a/."}) {
    SCOPED_TRACE(name);
    ScratchDir root;
    // The run takes place one level down, so that a file created through ".." would land in root,
    // where it can be seen.
    std::filesystem::create_directory(root / "work");
    const std::vector<WriterEntry> entries = {fileEntry("first.txt", "1"),
                                              fileEntry(name, "data"),
                                              fileEntry("after.txt", "2")};
    writeFile(root / "work" / "names.yk", tools::writeArchive(entries, tools::WriterOptions{}));
    const ChildResult run = runYkDec({"e", "names.yk"}, root / "work");
    // The progress line of the bad entry is printed before its file is opened, and after.txt is
    // not mentioned because the run ends at the first failure. For the empty name the line ends
    // right after "Extracting ".
    EXPECT_EQ(run.output, TITLE + "\nExtracting first.txt\nExtracting " + name +
                           named("can not open output file") + code(5));
    EXPECT_EQ(run.exitStatus, 1);
    // Shows that nothing was written outside the working directory. The check below shows that
    // first.txt stayed and that after.txt was not written.
    EXPECT_EQ(root.list(), std::vector<std::string>{"work"});
    EXPECT_EQ(test::listDirectory(root / "work"),
              (std::vector<std::string>{"first.txt", "names.yk"}));
  }
}

TEST(DriverTest, TheOpenArchiveIsNeverOverwritten) {
  ScratchDir dir;
  // The last component of copy/self.yk is the name of the archive being read. Opening it for
  // output would destroy the data that is still to be decoded.
  const std::vector<uint8_t> archive =
      tools::writeArchive({fileEntry("a.txt", "a"), fileEntry("copy/self.yk", "boom")}, tools::WriterOptions{});
  dir.write("self.yk", archive);
  expectRun(dir, {"e", "self.yk"},
            "\nExtracting a.txt\nExtracting copy/self.yk" + named("can not open output file") +
                code(5),
            1);
  // Every byte is compared, since a refusal that came after the file had been cut to zero length
  // would print the same message.
  EXPECT_EQ(dir.read("self.yk"), archive);
  EXPECT_EQ(dir.read("a.txt"), bytesOf("a"));
}

TEST(DriverTest, EntriesWithoutNames) {
  TestWriterOptions options;
  // The names given to the writer below are then not stored, and each entry is read back with an
  // empty name.
  options.namesSection = false;
  ScratchDir dir;
  dir.write("nameless.yk",
            tools::writeArchive({fileEntry("a", "12345"), fileEntry("b", "6")}, options));
  // The lines keep their two separating spaces although no name follows. Listing and testing
  // succeed because neither needs a name, whereas extraction stops at the first entry.
  expectRun(dir, {"l", "nameless.yk"}, "         5  \n         1  \n" + OK, 0);
  expectRun(dir, {"t", "nameless.yk"}, "\nTesting    \nTesting    \n" + OK, 0);
  expectRun(dir, {"e", "nameless.yk"},
            "\nExtracting " + named("can not open output file") + code(5), 1);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"nameless.yk"});
}

TEST(DriverTest, OutputFileFailures) {
  // full.bin is a directory, or a symbolic link (to a device that accepts no
  // bytes, or to nothing): none of them is opened. Write and close failures
  // run under a file-size limit in the reliability tests.
  struct Case {
    const char* what;
    const char* linkTarget;  // null: a directory
  };
  for (const Case& c : {Case{"directory", nullptr}, Case{"link to a device", "/dev/full"},
                        Case{"dangling link", "missing"}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.linkTarget == nullptr) {
      std::filesystem::create_directory(dir / "full.bin");
    } else {
      // The target "missing" is relative to the scratch directory, so an open that followed the
      // link would create a file of that name there, and the list below would show it.
      std::filesystem::create_symlink(c.linkTarget, dir / "full.bin");
    }
    dir.write("out.yk", tools::writeArchive(
                            {fileEntry("ok.txt", "fine"), fileEntry("full.bin", "x")}, tools::WriterOptions{}));
    expectRun(dir, {"e", "out.yk"},
              "\nExtracting ok.txt\nExtracting full.bin" + named("can not open output file") +
                  code(5),
              1);
    EXPECT_EQ(dir.read("ok.txt"), bytesOf("fine"));
    // full.bin is still there in each case: what already has that name is neither replaced nor
    // removed.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"full.bin", "ok.txt", "out.yk"}));
  }
}

TEST(DriverTest, TestStopsAtTheThirdOfFiveFiles) {
  std::vector<WriterEntry> entries;
  for (uint32_t i = 0; i < 5; ++i) entries.push_back(fileEntry(numbered("f", i), "data"));
  TestWriterOptions options;
  // The options find the entry by its name, f2, and store a CRC that does not match its data. The
  // other four entries stay valid.
  options.entryQuirks[entries[2].name].crcOverride = 0x12345678;
  options.layout = tools::BlockLayout::blockPerFile;
  ScratchDir dir;
  dir.write("five.yk", tools::writeArchive(entries, options));
  // The line for f2 is printed before its data is checked, so it appears with the error right
  // after it, and f3 and f4 are not reached.
  expectRun(dir, {"t", "five.yk"}, "\nTesting    f0\nTesting    f1\nTesting    f2" + code(5), 1);
  expectRun(dir, {"e", "five.yk"},
            "\nExtracting f0\nExtracting f1\nExtracting f2" + code(5), 1);
  // f2 is absent: its CRC is checked before an output file is created, so damaged data leaves no
  // file under its name.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"f0", "f1", "five.yk"}));
}

TEST(DriverTest, EachFailureClassReachesTheUserWithItsCode) {
  const std::vector<uint8_t> data = bytesOf("0123456789");
  const auto propBytes = tools::rcmPropertyBytes(93, 0);
  const std::vector<uint8_t> props(propBytes.begin(), propBytes.end());
  // A valid block of ten stored bytes with one member. Each case below changes a copy of it in one
  // respect, so the code it expects can be traced to that change.
  test::HandBlock copy;
  copy.packed = data;
  copy.outSize = data.size();
  copy.blockCrc = tools::writerCrc(data);
  copy.memberSizes = {data.size()};
  copy.names = {"m0"};
  // Swaps in the RCM method with its properties and the given packed bytes. Size and CRC are kept
  // because they describe the decoded output, which is still the same ten bytes.
  auto rcmBlock = [&](std::vector<uint8_t> packed) {
    test::HandBlock b = copy;
    b.methodId = {0x03, 0x01, 0x01};
    b.props = props;
    b.packed = std::move(packed);
    return b;
  };
  tools::RcmEncodeOptions withEnd;
  withEnd.endMarker = true;
  const std::vector<uint8_t> rcm = tools::rcmEncode(data.data(), data.size(), withEnd);

  tools::RcmSymbolWriter bad(93, true);
  bad.literal('0');
  // Only one byte has been output at this point, so there is nothing at distance 100 to copy from.
  bad.distanceValue(100, 9);  // reaches before the start of the output
  test::HandBlock corrupt = rcmBlock(bad.finish());
  test::HandBlock truncated = rcmBlock(rcm);
  // The header claims half of the packed bytes, so the decoder runs out of input before the block
  // is complete.
  truncated.packedSizeField = rcm.size() / 2;
  test::HandBlock early = rcmBlock(rcm);
  // The block claims 11 bytes but the stream ends after 10, so the end marker comes one byte
  // early. The CRC is dropped below so that the length is the only thing wrong.
  early.outSize = data.size() + 1;
  early.memberSizes = {data.size() + 1};
  early.blockCrc.reset();
  test::HandBlock blockCrc = copy;
  // The CRC was computed before this bit changed, and Copy passes the changed byte straight
  // through, so only the comparison of CRCs can notice it.
  blockCrc.packed[0] ^= 1;
  test::HandBlock method = copy;
  method.methodId = {0x04};
  test::HandBlock shape = copy;
  shape.twoPackedInputs = true;

  std::vector<uint8_t> headerCrc = test::handArchive(copy);
  // The changed byte is the last of the archive. The damage is found while opening, so code 6
  // appears with no "Testing" line before it.
  headerCrc.back() ^= 0x01;

  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    std::string expected;
  };
  const std::string m0 = "\nTesting    m0";
  // Where m0 stands before the code, the archive opened and the failure arose while testing the
  // member. Damaged or truncated data gives 1, what is not supported gives 4, and a wrong CRC or
  // an early end gives 5.
  const std::vector<Case> cases = {
      {"good", test::handArchive(copy), m0 + "\n" + OK},
      {"header CRC", headerCrc, code(6)},
      {"corrupt RCM data", test::handArchive(corrupt), m0 + code(1)},
      {"truncated packed stream", test::handArchive(truncated), m0 + code(1)},
      {"early end marker", test::handArchive(early), m0 + code(5)},
      {"block CRC", test::handArchive(blockCrc), m0 + code(5)},
      {"unsupported method", test::handArchive(method), m0 + code(4)},
      {"unsupported block shape", test::handArchive(shape), m0 + code(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("case.yk", c.archive);
    // The status is derived from the expected text: 0 for the one case that ends with the success
    // message, 1 for the others.
    expectRun(dir, {"t", "case.yk"}, c.expected, c.expected == m0 + "\n" + OK ? 0 : 1);
  }
}

}  // namespace
}  // namespace ykdec
