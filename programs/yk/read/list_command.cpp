// list_command.cpp: yk list, the entries of an archive as lines or as one JSON object.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "archive/catalogue.h"
#include "codec/block_decoder.h"
#include "codec/rcm_decoder.h"
#include "meta/entry_metadata.h"
#include "yk/command.h"
#include "yk/cli/messages.h"
#include "yk/cli/read_options.h"
#include "yk/read/block_walk.h"
#include "yk/read/opened_archive.h"

namespace ykdec::tools::yk {
namespace {

// runList compares these with word.id to set its two flags.
enum ListOption { OPT_LONG, OPT_JSON };
constexpr OptionSpec SPECS[] = {
    {OPT_LONG, "long", 'l', false},
    {OPT_JSON, "json", 0, false},
};

constexpr const char* USAGE =
    "Usage: yk list [-l] [--json] [-T N] ARCHIVE [PATTERN...]\n"
    "Lists the entries of ARCHIVE: size and name, one line each. ARCHIVE - is standard\n"
    "input.\n"
    "\n"
    "  -l, --long       kind and permissions, owner (user/group), size, modification\n"
    "                   time, name, link target\n"
    "      --json       one JSON object with the entries and the blocks\n"
    "  -T, --threads=N  decode the blocks that hold link targets on N threads (0 or\n"
    "                   default: every CPU)\n"
    "  -h, --help       print this text and exit\n"
    "  -V, --version    print the version and exit\n"
    "\n"
    "PATTERNs are shell globs matched against whole stored names; a directory's name\n"
    "selects everything below it.\n"
    "Exit status: 0 listed, 1 a pattern matched nothing, 2 the archive cannot be read.\n";

// Builds ten characters in the style of ls: the kind, then three each for user, group and others.
std::string permissionString(EntryKind kind, const EntryMetadata* m) {
  std::string s(1, kind == ENTRY_DIR ? 'd' : kind == ENTRY_LINK ? 'l' : '-');
  // Nine question marks keep the column ten wide when no mode is stored.
  if (m == nullptr || m->modeDefined == 0) return s + "?????????";
  const uint32_t mode = m->mode;
  const char* rwx = "rwxrwxrwx";
  // Bit 8 is the user's read bit and bit 0 the others' execute bit, so i runs from left to right.
  // Mode 0754 gives rwxr-xr--.
  for (int i = 0; i < 9; ++i) s += (mode >> (8 - i)) & 1 ? rwx[i] : '-';
  // Position 0 holds the kind, so 3, 6 and 9 are the three execute places. The special bit takes
  // over that place, and the letter's case keeps the execute bit visible: 04755 gives rwsr-xr-x,
  // while 04644 gives rwSr--r--.
  if (mode & 04000) s[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000) s[6] = (mode & 0010) ? 's' : 'S';
  if (mode & 01000) s[9] = (mode & 0001) ? 't' : 'T';
  return s;
}

// ISO 8601 in local time with the offset, e.g. 2026-12-22T09:32:41+01:00.
std::string localTime(const EntryMetadata* m) {
  // The dash is padded with spaces so that the names after it stay in line with those of dated
  // entries.
  if (m == nullptr || m->mtimeDefined == 0) return "-                        ";
  const time_t t = static_cast<time_t>(m->mtimeSeconds);
  struct tm parts {};
  char text[64];
  // A time that cannot be broken down or formatted is shown as its plain count of seconds.
  if (localtime_r(&t, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &parts) == 0)
    return std::to_string(m->mtimeSeconds);
  // strftime's offset is +hhmm; ISO 8601's extended form wants +hh:mm.
  const size_t n = std::strlen(text);
  // The split below takes two characters off the end, so a text too short to hold an offset is
  // returned as it is and n - 2 cannot wrap round.
  if (n < 5) return text;
  // Everything but the last two characters, a colon, then those two: +0100 becomes +01:00.
  return std::string(text, n - 2) + ':' + std::string(text + n - 2, 2);
}

// A JSON string of `bytes`: valid UTF-8 as it is, other bytes as \u00XX.
std::string jsonString(const std::string& bytes) {
  static const char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  // The loop head has no step, because each round moves on by the length of the character it
  // handled.
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t length = 0;
    // Finds the shortest valid character starting at i, from one to four bytes. For E2 82 AC the
    // lengths 1 and 2 fail and 3 fits. If length stays 0, no character starts here, as with a
    // stray byte or a sequence cut off by the end.
    for (size_t n = 1; n <= 4 && length == 0 && i + n <= bytes.size(); ++n)
      if (isValidUtf8(std::string_view(bytes).substr(i, n))) length = n;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 15];
      // Only this one byte is used up, so the next one is judged afresh.
      length = 1;
    } else {
      out.append(bytes, i, length);
    }
    i += length == 0 ? 1 : length;
  }
  return out + "\"";
}

// Both results are ready JSON text: the returned name carries its own quotes, and props is either
// a bare number or null. The caller can print them without further quoting.
std::string methodName(const Block& block, std::string& props) {
  props = "null";
  // coders[0] is read only when there is exactly one coder, so a block with none never gets that
  // far.
  if (block.coderCount != 1) return "\"unsupported\"";
  const CoderRecord& coder = block.coders[0];
  if (methodIdEquals(coder.method, COPY_METHOD_ID)) return "\"copy\"";
  if (methodIdEquals(coder.method, RCM_METHOD_ID)) {
    // Props stays null when the coder has no property bytes, as data[0] would not exist then.
    if (coder.props.size >= 1) props = std::to_string(coder.props.data[0]);
    return "\"rcm\"";
  }
  return "\"unsupported\"";
}

// "user/group": each stored name, or its number where the name is unknown; "-" when the
// entry has no stored owner.
std::string ownerString(const EntryMetadata* m) {
  if (m == nullptr || m->ownerDefined == 0) return "-";
  // User and group are decided separately, so an empty user name with uid 1000 and the group name
  // staff give "1000/staff".
  const std::string user = m->user[0] != 0 ? displayPath(m->user) : std::to_string(m->uid);
  const std::string group = m->group[0] != 0 ? displayPath(m->group) : std::to_string(m->gid);
  return user + "/" + group;
}

// The owner column of a long listing, as wide as its widest selected entry; empty when no
// entry has a stored owner, so that listings of archives without owners keep their form.
std::vector<std::string> ownerColumn(const OpenedArchive& archive, const Selection& selection) {
  // The result is indexed by entry number, like the selection, so list() can look up a cell with
  // the same f. Cells of unselected entries stay empty and do not widen the column.
  const uint32_t count = archive.catalogue().fileCount;
  std::vector<std::string> column(count);
  size_t width = 0;
  bool any = false;
  for (uint32_t f = 0; f < count; ++f) {
    if (selection.entries[f] == 0) continue;
    const EntryMetadata* m = archive.metadata != nullptr ? &archive.metadata[f] : nullptr;
    // A "-" alone does not count as an owner. The column appears only when at least one selected
    // entry has a real one.
    any = any || (m != nullptr && m->ownerDefined != 0);
    column[f] = ownerString(m);
    width = std::max(width, column[f].size());
  }
  // Padding waits until the widest cell is known. With "root/root" and "-" the width is 9, so the
  // dash gets 8 spaces, and the closing space makes both cells 10 wide.
  for (std::string& cell : column) cell = any ? cell + std::string(width - cell.size(), ' ') + " " : "";
  return column;
}

const char* kindName(EntryKind kind) {
  return kind == ENTRY_DIR ? "directory" : kind == ENTRY_LINK ? "link" : "file";
}

// Works in three steps: read the link targets if the output will show them, print the entries in
// catalogue order, then report the patterns that matched nothing. Damaged link data lowers the
// status but does not stop the listing.
int list(const OpenedArchive& archive, const Selection& selection, bool longForm, bool json,
         uint32_t threads) {
  const Catalogue& cat = archive.catalogue();
  // No progress line is wanted here; the reporter serves only for the walk's messages.
  Reporter reporter(false);
  // Link targets are data: read the blocks that hold selected links.
  std::vector<std::string> targets(cat.fileCount);
  // A second selection in the same form as selection.entries, narrowed to links, so that the walk
  // does not decode blocks holding only file data.
  std::vector<uint8_t> wantLinks(cat.fileCount, 0);
  bool anyLink = false;
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    wantLinks[f] = selection.entries[f] != 0 && archive.kind(f) == ENTRY_LINK;
    anyLink = anyLink || wantLinks[f] != 0;
  }
  int status = selection.unmatched.empty() ? EXIT_DONE : EXIT_SKIPPED;
  // The short form shows no targets, so it never needs to decode a block.
  if ((longForm || json) && anyLink) {
    const WalkTotals totals = walkSelectedMembers(
        archive, wantLinks, threadsFor(threads), reporter, [&](const MemberView& m) {
          // The bytes are copied because the targets are printed only after the walk is over. A
          // damaged link keeps the empty string it started with.
          if (m.intact && m.bytes != nullptr)
            targets[m.file].assign(reinterpret_cast<const char*>(m.bytes), m.size);
          else
            reporter.line("yk: " + displayPath(archive.name(m.file)) + ": " + m.reason);
        });
    if (totals.damagedBlocks != 0 || !totals.started) status = EXIT_SKIPPED;
  }
  // This is null when the archive has no metadata, so each use below tests it first.
  const EntryMetadata* meta = archive.metadata;
  // JSON is tested first, so it wins when both -l and --json are given.
  if (json) {
    std::printf("{\n  \"entries\": [");
    // The comma goes before each entry but the first one printed. Testing f == 0 would not do,
    // since entry 0 may be unselected.
    bool first = true;
    for (uint32_t f = 0; f < cat.fileCount; ++f) {
      if (selection.entries[f] == 0) continue;
      const FileEntry& e = cat.files[f];
      const EntryKind kind = archive.kind(f);
      std::printf("%s\n    {\"name\": %s, \"kind\": \"%s\", \"size\": %llu", first ? "" : ",",
                  jsonString(archive.name(f)).c_str(), kindName(kind),
                  static_cast<unsigned long long>(fileSize64(e)));
      first = false;
      // From here on, a key is left out when the archive has no such value, so that a missing CRC
      // cannot be taken for a CRC of 0.
      if (e.crcDefined != 0) std::printf(", \"crc\": %u", e.crc);
      const uint32_t b = archive.index.fileBlock[f];
      if (e.hasData != 0 && b != NO_BLOCK) std::printf(", \"block\": %u", b);
      // The mode is a string because JSON has no octal numbers: 0755 printed bare would not be
      // valid.
      if (meta != nullptr && meta[f].modeDefined != 0) std::printf(", \"mode\": \"%04o\"", meta[f].mode);
      if (meta != nullptr && meta[f].mtimeDefined != 0) {
        std::printf(", \"mtime\": {\"seconds\": %lld, \"nanoseconds\": %u}",
                    static_cast<long long>(meta[f].mtimeSeconds), meta[f].mtimeNanos);
      }
      if (kind == ENTRY_LINK) std::printf(", \"target\": %s", jsonString(targets[f]).c_str());
      if (meta != nullptr && meta[f].ownerDefined != 0) {
        std::printf(", \"uid\": %u, \"gid\": %u, \"user\": %s, \"group\": %s", meta[f].uid,
                    meta[f].gid, jsonString(meta[f].user).c_str(), jsonString(meta[f].group).c_str());
      }
      if (meta != nullptr && meta[f].hardLinkTo != NO_HARD_LINK) {
        // The name is printed whether or not the entry it refers to was itself selected.
        std::printf(", \"hard_link\": %s", jsonString(archive.name(meta[f].hardLinkTo)).c_str());
      }
      std::printf("}");
    }
    std::printf("\n  ],\n  \"blocks\": [");
    // Patterns narrow the entries but not the blocks: all of them are listed, so every block
    // number given above can be found here.
    for (uint32_t b = 0; b < cat.blockCount; ++b) {
      const Block& block = cat.blocks[b];
      std::string props;
      const std::string method = methodName(block, props);
      uint64_t packed = 0;
      // A block's packed inputs are numbered in a row from blockFirstPack. With a first of 4 and a
      // count of 2 the sizes of 4 and 5 are added, and any number not below packedCount is left
      // out.
      for (uint32_t k = 0; k < block.packedInputCount; ++k) {
        const uint32_t p = archive.index.blockFirstPack[b] + k;
        if (p < cat.packedCount) packed += packedSize64(cat, p);
      }
      std::printf("%s\n    {\"index\": %u, \"method\": %s, \"property_byte\": %s, \"packed_size\": %llu, "
                  "\"output_size\": %llu, \"members\": %u}",
                  b == 0 ? "" : ",", b, method.c_str(), props.c_str(),
                  static_cast<unsigned long long>(packed),
                  static_cast<unsigned long long>(blockOutputSize64(block)), block.memberCount);
    }
    std::printf("\n  ]\n}\n");
  } else {
    // Computed ahead of the loop because the column's width depends on all selected entries. The
    // short form leaves the loop body before it would read a cell.
    const std::vector<std::string> owners =
        longForm ? ownerColumn(archive, selection) : std::vector<std::string>(cat.fileCount);
    for (uint32_t f = 0; f < cat.fileCount; ++f) {
      if (selection.entries[f] == 0) continue;
      const std::string name = displayPath(archive.name(f));
      const auto size = static_cast<unsigned long long>(fileSize64(cat.files[f]));
      const uint32_t hardLink = meta != nullptr ? meta[f].hardLinkTo : NO_HARD_LINK;
      const std::string linkText =
          hardLink != NO_HARD_LINK ? " link to " + displayPath(archive.name(hardLink)) : "";
      if (!longForm) {
        std::printf("%10llu  %s%s\n", size, name.c_str(), linkText.c_str());
        continue;
      }
      const EntryKind kind = archive.kind(f);
      const EntryMetadata* m = meta != nullptr ? &meta[f] : nullptr;
      // The owner cell brings its own closing space, so the format has none between it and the
      // size. Without stored owners the cell is empty and the column disappears.
      std::printf("%s %s%10llu %s %s%s", permissionString(kind, m).c_str(), owners[f].c_str(), size,
                  localTime(m).c_str(), name.c_str(), linkText.c_str());
      if (kind == ENTRY_LINK) std::printf(" -> %s", displayPath(targets[f]).c_str());
      std::printf("\n");
    }
  }
  // These are printed after the listing. They were already counted when status was first set.
  for (const std::string& pattern : selection.unmatched)
    printMessage(fillText(text::NO_ENTRY_MATCHES, {displayPath(pattern)}));
  return status;
}

}  // namespace

int runList(const std::vector<std::string>& args) {
  bool longForm = false;
  bool json = false;
  ReadOptions options;
  const auto own = [&](const CommandWord& word) {
    if (word.id == OPT_LONG) longForm = true;
    if (word.id == OPT_JSON) json = true;
  };
  if (const std::optional<int> status =
          parseReadCommand(args, {"list", USAGE, false, SPECS}, options, own))
    return *status;
  OpenedArchive archive;
  Selection selection;
  // Any status but EXIT_DONE ends the command here, before anything is listed.
  if (const int status = openSelected("list", options.operands, archive, selection); status != EXIT_DONE) {
    return status;
  }
  return list(archive, selection, longForm, json, options.threads);
}

}  // namespace ykdec::tools::yk
