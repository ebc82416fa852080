// restore_seeds.cpp: seeds of the metadata and path-rule fuzz targets.
#include <string>

#include "seed_corpus.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec::fuzz {

// Builds one list of six entries and writes it twice, first with default options, then with a
// packed header, so the two seeds differ only in how the writer was set up.
std::vector<NamedInput> metadataSeeds() {
  using tools::WriterEntry;
  WriterEntry dir = tools::dirEntry("bin");
  dir.mode = 0755;
  dir.mtime = tools::EntryTime{1700000000, 0};
  WriterEntry run = tools::fileEntry("bin/run", std::string("#!/bin/sh\n"));
  run.mode = 04755;
  run.mtime = tools::EntryTime{-1, 999999999};
  WriterEntry sh = tools::fileEntry("bin/sh", std::string("run"));
  sh.isLink = true;
  sh.mode = 0777;
  WriterEntry empty = tools::fileEntry("empty", std::string());
  empty.mtime = tools::EntryTime{0, 1};
  dir.owner = tools::EntryOwner{0, 0, "root", "root"};
  run.owner = tools::EntryOwner{1000, 100, "", "users"};
  // Two more names: of bin/run (data) and of empty (no data).
  WriterEntry second = tools::fileEntry("bin/run2", std::string());
  // The number is a position in the entries list below: 0 is dir, 1 run, 2 sh, 3 empty. Reordering
  // that list would point both links elsewhere.
  second.hardLinkTo = 1;
  WriterEntry emptySecond = tools::fileEntry("empty2", std::string());
  emptySecond.hardLinkTo = 3;
  emptySecond.owner = tools::EntryOwner{4294967295u, 0, "nobody", ""};
  // The list copies the entries, so every field must be set before this line.
  const std::vector<WriterEntry> entries = {dir, run, sh, empty, second, emptySecond};
  std::vector<NamedInput> out;
  out.push_back({"metadata", tools::writeArchive(entries, tools::TestWriterOptions{})});
  tools::TestWriterOptions packed;
  packed.packedHeader = true;
  packed.headerMethod = tools::WriterMethod::copy;
  out.push_back({"metadata-packed", tools::writeArchive(entries, packed)});
  return out;
}

std::vector<NamedInput> pathRuleSeeds() {
  auto seed = [](std::string name, const std::string& text) {
    return NamedInput{std::move(name), std::vector<uint8_t>(text.begin(), text.end())};
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside each text; as a plain C string, "tree" would end at
  // its first byte.
  return {
      seed("tree", "\x00" "a\0\x00" "a/b\0\x01" "a/b/c\0\x02" "a/l\x01../../x\0"s),
      seed("escapes", "\x01../x\0\x01/abs/target\0\x01up/target\0\x01t\0\x00up/sub\0"s),
      seed("own-link", "\x02" "a\x01../outside\0\x01" "a/target\0\x00" "a/d\0\x02" "b\x01/\0\x01" "b/etc/x\0"s),
      seed("dots", "\x01./././a//b\0\x01...\0\x01.\0\x01a/..\0\x00/\0"s),
  };
}

}  // namespace ykdec::fuzz
