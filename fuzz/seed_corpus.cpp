// seed_corpus.cpp: the writer-made archives and the per-target seeds.
#include "seed_corpus.h"

#include <random>

#include "encoder/rcm_encoder.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace ykdec::fuzz {

using tools::BlockLayout;
using tools::WriterEntry;
using tools::WriterMethod;
using tools::TestWriterOptions;

// The result depends on nothing but size and seed: std::mt19937 gives the same sequence on every
// platform, and the code takes raw rng() values instead of a standard distribution, whose results
// may differ between libraries. Adding, dropping or reordering an rng() call therefore changes all
// bytes after it in every seed built from this data.
std::vector<uint8_t> sampleData(uint32_t size, uint32_t seed) {
  static const char* const words[] = {"block ", "member ", "archive ", "range ", "coder ",
                                      "\n", "0123456789", "header ", "stream ", "\t"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    // Out of 16 values, 0 to 9 pick a word, 10 to 12 copy older output and 13 to 15 add one random
    // byte. While 8 bytes or fewer exist, the copy case also falls through to the random byte,
    // which keeps the modulus below well above zero.
    const uint32_t pick = rng() % 16;
    if (pick < 10) {
      for (const char* w = words[pick]; *w != 0 && out.size() < size; ++w) out.push_back(*w);
    } else if (pick < 13 && out.size() > 8) {
      // An older stretch again, so that the parser finds repeats and far matches.
      const size_t from = rng() % (out.size() - 4);
      const size_t len = 3 + rng() % 40;
      // The copy goes byte by byte because its source may run into bytes this same loop appended,
      // as an overlapping match does. from + i stays below out.size(), since both grow by one per
      // step. The size test cuts the last stretch so that exactly size bytes result.
      for (size_t i = 0; i < len && out.size() < size; ++i) out.push_back(out[from + i]);
    } else {
      out.push_back(static_cast<uint8_t>(rng()));
    }
  }
  return out;
}

namespace {

WriterEntry file(const std::string& name, uint32_t size, uint32_t seed) {
  return tools::fileEntry(name, sampleData(size, seed));
}

/// An empty file that `options` stores as a member of size 0.
WriterEntry emptyMember(const std::string& name, TestWriterOptions& options) {
  // The quirk is keyed by name and lives in the options, not in the entry, so the same options
  // object must be passed on to writeArchive with this entry.
  options.entryQuirks[name].emptyAsMember = true;
  return tools::fileEntry(name, std::vector<uint8_t>{});
}

/// A tree of a few files, a directory, an empty file and nested names.
std::vector<WriterEntry> mixedEntries() {
  // The directory docs/notes comes after a file inside it, so a reader of these archives meets a
  // child before its parent.
  return {tools::dirEntry("docs"),          file("docs/readme.txt", 700, 1),
          file("docs/notes/a.bin", 1500, 2), tools::fileEntry("docs/empty", std::string()),
          file("top.dat", 300, 3),          tools::dirEntry("docs/notes")};
}

}  // namespace

std::vector<NamedInput> featureArchives() {
  std::vector<NamedInput> out;
  auto add = [&out](std::string name, const std::vector<WriterEntry>& entries,
                    const TestWriterOptions& options) {
    out.push_back({std::move(name), tools::writeArchive(entries, options)});
  };

  TestWriterOptions copySolid;
  copySolid.method = WriterMethod::copy;
  add("copy_solid", mixedEntries(), copySolid);

  add("rcm_solid", mixedEntries(), TestWriterOptions{});

  TestWriterOptions perFile;
  perFile.layout = BlockLayout::blockPerFile;
  perFile.endMarker = true;
  perFile.propByte = 0;
  add("rcm_block_per_file_end_marker", mixedEntries(), perFile);

  // Blocks of both methods, a block without members and members of size 0.
  TestWriterOptions multi;
  // The counts add up to 6, the number of entries stored as members: a, a0, b, c, c0 and f. The
  // directory d and the plain empty file e are not counted. Keep the sum in step when entries are
  // added or removed.
  multi.blockMemberCounts = {2, 0, 1, 3};
  multi.blockMethods = {WriterMethod::rcm, WriterMethod::copy, WriterMethod::copy,
                        WriterMethod::rcm};
  // The three values are packed as (posBits * 5 + litPosBits) * 9 + litCtxBits, here (4 * 5 + 1) *
  // 9 + 4 = 193.
  multi.propByte = 193;  // posBits 4, litPosBits 1, litCtxBits 4
  // emptyMember changes multi while the entry list is being built. That works because add takes
  // the options by reference and its body runs after all arguments are evaluated; passed by value,
  // the copy could be made before the quirks are set.
  add("multi_block_members",
      {file("a", 900, 4), emptyMember("a0", multi), tools::dirEntry("d"), file("b", 40, 5),
       file("c", 2000, 6), tools::fileEntry("e", std::string()), emptyMember("c0", multi),
       file("f", 17, 7)},
      multi);

  TestWriterOptions packed1;
  packed1.packedHeader = true;
  packed1.layout = BlockLayout::blockPerFile;
  add("packed_header_rcm", mixedEntries(), packed1);

  TestWriterOptions packed2;
  packed2.packedHeader = true;
  packed2.headerPackLevels = 2;
  packed2.headerMethod = WriterMethod::copy;
  packed2.headerBlockCrc = false;
  add("packed_header_two_levels", mixedEntries(), packed2);

  // Names outside the BMP, combining marks, a backslash and a long name.
  TestWriterOptions names;
  names.method = WriterMethod::copy;
  add("unicode_names",
      {file("\xF0\x9F\x98\x80 smile.txt", 30, 8), file("\xE6\x97\xA5\xE6\x9C\xAC/\xC3\xA9t\xC3\xA9", 20, 9),
       file("a\\b.txt", 10, 10), file(std::string(200, 'n'), 5, 11),
       file("\xF0\x90\x80\x80", 3, 12)},
      names);

  // Everything a reader must skip or tolerate, at once.
  TestWriterOptions tolerant;
  tolerant.layout = BlockLayout::blockPerFile;
  tolerant.packedCrcs = true;
  tolerant.alwaysWriteMemberCounts = true;
  tolerant.archiveProperties = true;
  tolerant.unknownFileProperties = true;
  tolerant.unknownPropsBeforeSize = true;
  tolerant.coderFlagBit6 = true;
  tolerant.alternativeMethods = true;
  tolerant.explicitStreamCounts = true;
  tolerant.numberPadding = 2;
  tolerant.dataGap = 7;
  tolerant.versionMinor = 4;
  add("tolerance_switches", mixedEntries(), tolerant);

  TestWriterOptions noCrcs;
  noCrcs.blockCrcs = false;
  noCrcs.memberCrcs = false;
  noCrcs.namesSection = false;
  add("no_crcs_no_names", {file("x", 400, 13), file("y", 60, 14)}, noCrcs);

  add("no_entries", {}, TestWriterOptions{});
  // This also has no entries, but unlike the archive before it the writer is told to leave out the
  // header.
  TestWriterOptions noHeader;
  noHeader.omitHeaderWhenEmpty = true;
  add("no_header", {}, noHeader);
  TestWriterOptions dirsOnly;
  dirsOnly.packedHeader = true;
  add("dirs_and_empty_files",
      {tools::dirEntry("p"), tools::fileEntry("p/q", std::string()), tools::dirEntry("p/r")},
      dirsOnly);
  return out;
}

std::vector<NamedInput> archiveSeeds() {
  std::vector<NamedInput> out;
  for (const NamedInput& a : featureArchives()) {
    for (uint8_t mode : {0, 1, 3}) {
      // The braces make a vector holding the one mode byte; in parentheses the value would be a
      // length. The archive must follow directly after it.
      NamedInput seed{a.name + "_mode" + std::to_string(mode), {mode}};
      seed.bytes.insert(seed.bytes.end(), a.bytes.begin(), a.bytes.end());
      out.push_back(std::move(seed));
    }
  }
  TestWriterOptions bigProps;
  bigProps.propByte = 224;
  // The seed is pushed with its mode byte alone, and the archive is then appended to it through
  // out.back(), so nothing else may be pushed in between.
  out.push_back({"rcm_props_224", {1}});
  const std::vector<uint8_t> a = tools::writeArchive({file("big", 3000, 15)}, bigProps);
  out.back().bytes.insert(out.back().bytes.end(), a.begin(), a.end());
  return out;
}

std::vector<NamedInput> headerSeeds() {
  std::vector<NamedInput> out;
  TestWriterOptions options;
  auto add = [&out](std::string name, const std::vector<WriterEntry>& entries,
                    const TestWriterOptions& o) {
    // The archive itself is discarded. The writer is run for the layout it reports, which holds
    // the header in plain form.
    tools::ArchiveLayout layout;
    (void)tools::writeArchive(entries, o, &layout);
    // Without this test an empty header would make begin() + 1 point past the end. Such a case
    // adds no seed.
    if (layout.plainHeader.size() < 1) return;
    out.push_back({std::move(name),
                   std::vector<uint8_t>(layout.plainHeader.begin() + 1, layout.plainHeader.end())});
  };
  add("mixed", mixedEntries(), options);
  TestWriterOptions tolerant;
  tolerant.archiveProperties = true;
  tolerant.unknownFileProperties = true;
  tolerant.unknownPropsBeforeSize = true;
  tolerant.alternativeMethods = true;
  tolerant.explicitStreamCounts = true;
  tolerant.packedCrcs = true;
  add("tolerant", mixedEntries(), tolerant);
  TestWriterOptions multi;
  // Four entries are stored as members, a and b for the first block and d and f for the third; the
  // directory c and the empty file e take no place in the counts.
  multi.blockMemberCounts = {2, 0, 2};
  add("multi", {file("a", 9, 1), emptyMember("b", multi), tools::dirEntry("c"), file("d", 5, 2),
                tools::fileEntry("e", std::string()), file("f", 4, 3)},
      multi);
  add("unicode", {file("\xF0\x9F\x98\x80", 3, 4), file("\xC3\xA9", 2, 5)}, options);
  return out;
}

namespace {

NamedInput rcmInput(std::string name, uint8_t propByte, uint32_t outSize, uint8_t piece,
                    const std::vector<uint8_t>& stream) {
  // Built by appending: gcc 12 at -O3 misreads an initializer list followed
  // by an insert as an out-of-bounds copy.
  NamedInput in{std::move(name), {}};
  // The 5 bytes are the property byte, three size bytes and the piece byte.
  in.bytes.reserve(5 + stream.size());
  in.bytes.push_back(propByte);
  // The size is written low byte first, so 2500 (0x0009C4) becomes C4 09 00. Bits above the 24th
  // are dropped, so outSize must stay below 16 MiB.
  for (int shift = 0; shift < 24; shift += 8) in.bytes.push_back(static_cast<uint8_t>(outSize >> shift));
  in.bytes.push_back(piece);
  in.bytes.insert(in.bytes.end(), stream.begin(), stream.end());
  return in;
}

}  // namespace

std::vector<NamedInput> rcmSeeds() {
  std::vector<NamedInput> out;
  uint32_t seed = 20;
  for (uint8_t propByte : {93, 0, 4, 193, 224}) {
    // Each property byte gets data of its own, from seeds 21 to 25, while the variants with and
    // without an end marker share it and differ only in the encoding.
    const std::vector<uint8_t> data = sampleData(2500, ++seed);
    for (bool endMarker : {false, true}) {
      tools::RcmEncodeOptions options;
      options.propByte = propByte;
      options.endMarker = endMarker;
      const std::vector<uint8_t> stream = rcmEncode(data.data(), data.size(), options);
      std::string base = "p";
      base += std::to_string(propByte);
      if (endMarker) base += "_end";
      const uint32_t size = static_cast<uint32_t>(data.size());
      // One stream is used with three stated sizes: the true 2500, 1250 so that output is full
      // before the stream ends, and 2600 so that the stream holds less than was asked for. Each
      // also gets a different piece byte.
      out.push_back(rcmInput(base, propByte, size, 0, stream));
      out.push_back(rcmInput(base + "_short_out", propByte, size / 2, 1, stream));
      out.push_back(rcmInput(base + "_long_out", propByte, size + 100, 2, stream));
    }
  }
  // Hand-stated streams reaching the decoder's error paths.
  {
    tools::RcmSymbolWriter w(93, true);
    // A repeat as the very first symbol has no earlier output to copy from.
    w.shortRepeat();
    out.push_back(rcmInput("short_repeat_first", 93, 10, 0, w.finish()));
  }
  {
    tools::RcmSymbolWriter w(93, true);
    w.literal('A');
    w.match(1, 40);
    w.literal('B');
    w.repeat(0, 5);
    w.shortRepeat();
    w.match(2, 7);
    w.repeat(1, 3);
    // The literals and the symbols with a stated length come to 57 bytes (1 + 40 + 1 + 5 + 7 + 3),
    // plus the short repeat. Distance 3000 thus points before the start of the output, and the
    // stated size of 200 is not yet reached, so a decoder still gets to this match.
    w.match(3000, 2);
    out.push_back(rcmInput("distance_beyond_output", 93, 200, 3, w.finish()));
  }
  {
    tools::RcmSymbolWriter w(0, true);
    for (int i = 0; i < 20; ++i) w.literal(static_cast<uint8_t>(i * 13));
    // Distance 20 reaches back to exactly the first of the 20 literals. The output then stands at
    // 293 bytes, below the stated 400, so the distance value that follows is still due to be read.
    w.match(20, 273);
    w.distanceValue(0xFFFFFFFE, 2);
    out.push_back(rcmInput("largest_distance_value", 0, 400, 0, w.finish()));
  }
  out.push_back(rcmInput("empty_output", 93, 0, 0, {0, 0, 0, 0, 0}));
  // 225 is one more than the highest property byte used above, 224 = (4 * 5 + 4) * 9 + 8.
  out.push_back(rcmInput("bad_props", 225, 10, 0, {0, 1, 2, 3, 4, 5, 6}));
  return out;
}

std::vector<NamedInput> roundTripSeeds() {
  std::vector<NamedInput> out;
  uint32_t seed = 40;
  for (uint8_t sel : {93, 0, 44, 193}) {
    for (uint8_t flags : {0, 1, 2, 3}) {
      std::string name = "p";
      name += std::to_string(sel);
      name += "_f";
      name += std::to_string(flags);
      NamedInput in{std::move(name), {}};
      in.bytes.push_back(sel);
      in.bytes.push_back(flags);
      in.bytes.push_back(0);  // one segment, no helpers, no far copy
      // The length grows with the flags: 200, 500, 800 and 1100 bytes. The seed counter runs on
      // across both loops, so no two inputs share their data.
      const std::vector<uint8_t> data = sampleData(200 + 300 * flags, ++seed);
      in.bytes.insert(in.bytes.end(), data.begin(), data.end());
      out.push_back(std::move(in));
    }
  }
  // Segments on helper threads, and copies beyond the window.
  for (uint8_t layout : {0x0F, 0x15}) {
    // The three leading bytes keep the order used above: selector, flags, layout. The name shows
    // the layout in decimal, giving layout15 and layout21.
    NamedInput in{"layout" + std::to_string(layout), {93, 4, layout}};
    const std::vector<uint8_t> data = sampleData(3000, ++seed);
    in.bytes.insert(in.bytes.end(), data.begin(), data.end());
    out.push_back(std::move(in));
  }
  out.push_back({"runs", {93, 0, 0}});
  out.back().bytes.insert(out.back().bytes.end(), 3000, 'z');
  // The three leading bytes stand alone here, which gives a round trip of no data.
  out.push_back({"empty", {93, 1, 0}});
  return out;
}

std::vector<NamedInput> writerSeeds() {
  // One record of fuzz_writer: kind, flags, name, then data, mode and time as flagged.
  const auto record = [](std::vector<uint8_t>& out, uint8_t kind, uint8_t flags,
                         const std::string& name, const std::vector<uint8_t>& data) {
    out.push_back(kind);
    out.push_back(flags);
    // The length has one byte, so a name must not exceed 255 bytes; a longer one would still be
    // appended in full and shift every field after it.
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    // Kind 2, used for directories below, has neither data nor a length field, so any data passed
    // for it is ignored.
    if (kind % 6 != 2) {
      // The length is two bytes, high byte first: 1500 (0x05DC) becomes 05 DC. Data must stay
      // below 65536 bytes for the record to remain readable.
      out.push_back(static_cast<uint8_t>(data.size() >> 8));
      out.push_back(static_cast<uint8_t>(data.size()));
      out.insert(out.end(), data.begin(), data.end());
    }
    // Bit 0 adds the mode and bit 1 the time, in this order, so flags 3 appends six bytes.
    if (flags & 1) out.insert(out.end(), {0x01, 0xA4});              // 0644
    if (flags & 2) out.insert(out.end(), {0x5F, 0x5E, 0x10, 0x00});  // 2020
  };
  const std::vector<uint8_t> text = sampleData(1500, 7);
  const std::vector<uint8_t> target = {'d', 'i', 'r', '/', 'a'};
  std::vector<NamedInput> out;
  for (uint8_t options : {0x00, 0x05, 0x18, 0x23}) {
    NamedInput in{"every_kind_" + std::to_string(options), {options, 3}};
    // The order matters: dir comes before the entries inside it, and its second record at the end
    // is a duplicate only because this one came first.
    record(in.bytes, 2, 3, "dir", {});
    record(in.bytes, 0, 1, "dir/a", text);
    record(in.bytes, 1, 2, "dir/s", text);
    // For a link the data field carries the target path, here dir/a.
    record(in.bytes, 3, 0, "link", target);
    record(in.bytes, 0, 0, "empty", {});
    record(in.bytes, 0, 0, "dir/../x", text);  // refused
    record(in.bytes, 2, 0, "dir", {});         // a duplicate
    out.push_back(std::move(in));
  }
  NamedInput failing{"failing_streams", {0x10, 0}};
  record(failing.bytes, 0, 0, "b", text);
  record(failing.bytes, 5, 0, "z", text);
  record(failing.bytes, 4, 0, "a", text);
  out.push_back(std::move(failing));
  return out;
}

// Names must match exactly. An unknown one yields an empty list and no error, so a misspelt target
// simply runs without seeds; a new target needs a line here and a mention in the header.
std::vector<NamedInput> seedsFor(const std::string& target) {
  if (target == "archive") return archiveSeeds();
  if (target == "header") return headerSeeds();
  if (target == "rcm_decode") return rcmSeeds();
  if (target == "rcm_round_trip") return roundTripSeeds();
  if (target == "metadata") return metadataSeeds();
  if (target == "path_rules") return pathRuleSeeds();
  if (target == "writer") return writerSeeds();
  return {};
}

}  // namespace ykdec::fuzz
