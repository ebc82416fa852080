// create_options.cpp: the command line of yk create.
#include "yk/create/create_options.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <utility>

#include "parallel/system_resources.h"
#include "yk/cli/messages.h"
#include "yk/cli/option_parser.h"

namespace ykdec::tools::yk {
namespace {

// Turns the arguments of yk create into a CreateCommand: what to do, the archive's name, the
// inputs and the settings for the walk and the writer. Words are split against one option table,
// then applied left to right over preset defaults, so where settings clash the later word wins. A
// -C directory is carried along and paired with each path or list that follows it. Lists of names
// are read only after the last word, and their names are added behind the paths given directly.
// Errors are not printed here but returned inside the command for the caller to report.
enum OptionId {
  METHOD, PROPS, LEVEL, SOLID, BLOCK_PER_FILE, BLOCK_SIZE, PACKED_HEADER, PLAIN_HEADER, HEADER_METHOD,
  END_MARKER, THREADS, NO_METADATA, NUMERIC_OWNER, DEREFERENCE, FORCE, EXCLUDE, FILES_FROM, NUL, DIRECTORY,
  QUIET, HELP, VERSION,
};

// Each row holds the id the parse switch tests, the long name, the short letter (0 for none) and
// whether the option takes a value.
constexpr OptionSpec SPECS[] = {
    {METHOD, "method", 0, true},
    {PROPS, "props", 0, true},
    {LEVEL, "level", 0, true},
    {SOLID, "solid", 0, false},
    {BLOCK_PER_FILE, "block-per-file", 0, false},
    {BLOCK_SIZE, "block-size", 0, true},
    {PACKED_HEADER, "packed-header", 0, false},
    {PLAIN_HEADER, "plain-header", 0, false},
    {HEADER_METHOD, "header-method", 0, true},
    {END_MARKER, "end-marker", 0, false},
    {THREADS, "threads", 'T', true},
    {NO_METADATA, "no-metadata", 0, false},
    {NUMERIC_OWNER, "numeric-owner", 0, false},
    {DEREFERENCE, "dereference", 0, false},
    {FORCE, "force", 0, false},
    {EXCLUDE, "exclude", 0, true},
    {FILES_FROM, "files-from", 0, true},
    {NUL, "null", 0, false},
    {DIRECTORY, "directory", 'C', true},
    {QUIET, "quiet", 'q', false},
    {HELP, "help", 'h', false},
    {VERSION, "version", 'V', false},
};

// The largest solid block: every block size in a catalogue is an unsigned 32-bit number.

bool parseMethod(const std::string& text, WriterMethod& method) {
  if (text == "copy") {
    method = WriterMethod::copy;
  } else if (text == "rcm") {
    method = WriterMethod::rcm;
  } else {
    // The method is left as it was, and the caller words the error, since --method and
    // --header-method share this function.
    return false;
  }
  return true;
}

// A whole decimal number from `low` to `high`, nothing else.
bool parseBounded(const std::string& text, unsigned low, unsigned high, unsigned& value) {
  // For an unsigned type from_chars accepts no blank or sign, and it reports overflow as an error.
  // It stops at the first character that is no digit, so "12x" leaves end short of the text's end
  // and is refused. A number that is merely out of range has already been stored in value, so
  // callers may use it only after true.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() &&
         value >= low && value <= high;
}

// Starts from a fresh command, so no half-applied setting goes back with the error. The overload
// with two arguments, which runCreate calls, is the one that reports the message.
CreateCommand usageError(std::string message) {
  CreateCommand command;
  command.action = CreateCommand::Action::usageError;
  command.error = std::move(message);
  return command;
}

/// The names of a --files-from list, one per line or NUL-terminated; empty ones are left out.
bool readNameList(const std::string& source, bool nul, std::vector<std::string>& names,
                  std::string& error) {
  std::string text;
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      error = "cannot read the list of names from standard input";
      return false;
    }
  } else {
    std::ifstream file(source, std::ios::binary);
    if (!file) {
      error = displayPath(source) + ": " + std::strerror(errno);
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
      error = displayPath(source) + ": cannot read it";
      return false;
    }
  }
  const char separator = nul ? '\0' : '\n';
  size_t start = 0;
  while (start < text.size()) {
    // The last name needs no separator: find then gives npos, which min cuts to the text's size.
    // With newlines, "a", two separators and "b" make 4 characters: the ends found are 1, 2 and 4,
    // the empty name at 2 is skipped, and start becomes 5, which ends the loop.
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace

// The number ranges and the default method are written out by hand here and must change together
// with parseCreateCommand.
std::string createUsage() {
  return "Usage: yk create [options] ARCHIVE PATH...\n"
         "Makes the Yk archive ARCHIVE from the files and directories PATH (recursively);\n"
         "ARCHIVE - writes it to standard output (./- names a file).\n"
         "Each PATH is stored as given, with \"/\" separators, less a leading \"/\" and\n"
         "leading \"../\" and \"./\" parts; a directory's contents below that name. Times,\n"
         "permission bits, owners, symbolic links and hard links are kept.\n"
         "\n"
         "Input:\n"
         "  -C, --directory=DIR     look up the PATHs after this option, and those of\n"
         "                          later --files-from lists, in DIR; their stored\n"
         "                          names stay as given\n"
         "      --files-from=FILE   also take the PATHs listed in FILE, one per line\n"
         "                          (- is standard input)\n"
         "      --null              the lists name NUL-terminated PATHs (find -print0)\n"
         "      --exclude=GLOB      leave out names that match GLOB, whole or in one\n"
         "                          component (may be repeated)\n"
         "      --dereference       store what symbolic links point to, not the links\n"
         "      --no-metadata       store neither times, permission bits nor owners;\n"
         "                          links as small files that hold their target, hard\n"
         "                          links as copies\n"
         "      --numeric-owner     store owners as numbers, without user and group names\n"
         "\n"
         "Archive:\n"
         "      --method=copy|rcm   how blocks are stored (default rcm)\n"
         "      --level=N           RCM encoder effort, 1 (fastest) to 9 (smallest);\n"
         "                          default 4\n"
         "      --props=N           RCM property byte, 0 to 224 (default 93)\n"
         "      --block-size=SIZE   solid blocks of at most SIZE bytes (suffix K, M or G;\n"
         "                          default an eighth of the input, 4M to 64M); a\n"
         "                          larger file gets a block of its own\n"
         "      --solid             all files in one block\n"
         "      --block-per-file    one block per file\n"
         "      --packed-header     store the header packed in a block (default: packed\n"
         "                          when that makes the archive smaller)\n"
         "      --plain-header      store the header as it is, never packed\n"
         "      --header-method=copy|rcm  method of the packed header (default rcm;\n"
         "                          implies --packed-header)\n"
         "      --end-marker        end every RCM stream with an end marker\n"
         "  -T, --threads=N         blocks, or segments of large blocks, packed at the\n"
         "                          same time (default, and 0: the CPUs this process may\n"
         "                          use); the archive is the same for every N\n"
         "      --force             replace an existing ARCHIVE that is not a Yk archive\n"
         "\n"
         "  -q, --quiet             no progress line\n"
         "  -h, --help              print this text and exit\n"
         "  -V, --version           print the version and exit\n"
         "\n"
         "Exit status: 0 everything stored, 1 archive written but something skipped (each\n"
         "reported), 2 usage or fatal error (nothing written, an earlier ARCHIVE kept).\n";
}

// A help or version word ends the parse where it stands: "--help --level=12" gives the help,
// "--level=12 --help" a usage error. Errors that parseCommandLine finds come before either.
CreateCommand parseCreateCommand(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = parseCommandLine(args, SPECS);
  if (!parsed.error.empty()) return usageError(parsed.error);
  CreateCommand command;
  WriterOptions& writer = command.writer;
  writer.method = WriterMethod::rcm;
  writer.storeIncompressible = true;  // incompressible blocks go in with Copy
  // A tree's header (names, times, owners) packs to a tenth or less of its size.
  writer.packHeaderWhenSmaller = true;
  writer.layout = BlockLayout::capped;
  writer.blockSizeCap = 0;  // chosen by the input's size (blockCapForInput)
  writer.dropFailedEntries = true;
  uint32_t threads = 0;
  bool nul = false;
  bool haveArchive = false;
  std::string directory;
  bool directoryUsed = true;  // false after a -C that no PATH or list has followed yet
  std::vector<std::pair<std::string, std::string>> lists;  // --files-from, with its directory
  for (const CommandWord& word : parsed.words) {
    const std::string& value = word.value;
    unsigned number = 0;
    switch (word.id) {
      case CommandWord::OPERAND:
        // The first operand is the archive, wherever options stand around it; each later one is an
        // input and keeps the directory in force at that point.
        if (!haveArchive) {
          command.archivePath = value;
          haveArchive = true;
        } else {
          command.inputs.push_back({directory, value});
          directoryUsed = true;
        }
        break;
      case METHOD:
        if (!parseMethod(value, writer.method)) return usageError("unknown method: " + value);
        break;
      case PROPS:
        // The property byte must describe valid context and position bit counts: below 225.
        if (!parseBounded(value, 0, 224, number)) {
          return usageError("property byte must be a number from 0 to 224: " + value);
        }
        // The check above leaves at most 224, so the narrowing to one byte loses nothing.
        writer.propByte = static_cast<uint8_t>(number);
        break;
      case LEVEL:
        if (!parseBounded(value, 1, 9, number)) {
          return usageError("level must be a number from 1 to 9: " + value);
        }
        writer.encoderLevel = static_cast<int>(number);
        break;
      case SOLID:
        // Solid is no layout of its own but the capped one with the largest cap. A later
        // --block-size lowers the cap again, and a later --block-per-file replaces the layout.
        writer.layout = BlockLayout::capped;
        writer.blockSizeCap = LARGEST_BLOCK_CAP;
        break;
      case BLOCK_PER_FILE:
        writer.layout = BlockLayout::blockPerFile;
        break;
      case BLOCK_SIZE:
        if (!parseSizeArgument(value, writer.blockSizeCap)) {
          return usageError("block size must be 1 to 4G bytes (suffix K, M or G): " + value);
        }
        // A size above the largest cap is lowered, not refused: 4G is 2^32, one more than an
        // unsigned 32-bit number can hold.
        writer.blockSizeCap = std::min(writer.blockSizeCap, LARGEST_BLOCK_CAP);
        writer.layout = BlockLayout::capped;
        break;
      case PACKED_HEADER:
        writer.packedHeader = true;
        break;
      case PLAIN_HEADER:
        // Both settings are cleared, because the default packHeaderWhenSmaller alone could still
        // lead to a packed header.
        writer.packedHeader = false;
        writer.packHeaderWhenSmaller = false;
        break;
      case HEADER_METHOD:
        if (!parseMethod(value, writer.headerMethod)) {
          return usageError("unknown header method: " + value);
        }
        // Naming a method for the packed header also asks for one, which overrides an earlier
        // --plain-header; a --plain-header after it wins in turn.
        writer.packedHeader = true;
        break;
      case END_MARKER:
        writer.endMarker = true;
        break;
      case THREADS:
        if (!parseBounded(value, 0, 1024, number)) {
          return usageError("threads must be a number from 0 (every usable CPU) to 1024: " + value);
        }
        threads = number;
        break;
      case NO_METADATA:
        command.walk.metadata = false;
        break;
      case NUMERIC_OWNER:
        command.walk.numericOwner = true;
        break;
      case DEREFERENCE:
        command.walk.dereference = true;
        break;
      case FORCE:
        command.force = true;
        break;
      case EXCLUDE:
        command.walk.excludes.push_back(value);
        break;
      case FILES_FROM:
        // The list is only noted here, with the directory of this moment, and read after the loop.
        // That way a --null further on still applies to it, and a bad option or --help later in
        // the line is met before standard input is consumed.
        lists.emplace_back(directory, value);
        directoryUsed = true;
        break;
      case NUL:
        nul = true;
        break;
      case DIRECTORY:
        // Checked first because front() below must not be called on an empty string.
        if (value.empty()) return usageError("-C needs a directory");
        // A relative directory builds on the one before it, an absolute one replaces it: "-C a x
        // -C b y" pairs x with a and y with a/b, while "-C a -C /b y" pairs y with /b.
        directory = value.front() == '/' || directory.empty() ? value : directory + "/" + value;
        directoryUsed = false;
        break;
      case QUIET:
        command.quiet = true;
        break;
      case HELP:
        // Returned before the checks after the loop, so help needs neither an archive name nor a
        // path.
        command.action = CreateCommand::Action::help;
        return command;
      case VERSION:
        command.action = CreateCommand::Action::version;
        return command;
      default:
        break;
    }
  }
  // A list counts as a path before it is read, so one that turns out empty passes this check and
  // adds no inputs.
  if (!haveArchive || (command.inputs.empty() && lists.empty())) {
    return usageError("an archive name and at least one path are needed");
  }
  // A -C at the end changes nothing, which is never what its user meant.
  if (!directoryUsed) return usageError(text::DIRECTORY_UNUSED);
  bool stdinUsed = false;
  for (const auto& [listDirectory, source] : lists) {
    // The exchange yields the old flag and sets it, so the first "-" passes and the second is
    // refused: the first reads standard input to its end and would leave nothing for another. The
    // test on source comes first, so that ordinary files do not set the flag.
    if (source == "-" && std::exchange(stdinUsed, true)) {
      return usageError("standard input can be read as a list only once");
    }
    std::vector<std::string> names;
    std::string error;
    if (!readNameList(source, nul, names, error)) return usageError(error);
    // List names follow every PATH operand, whatever the order on the command line: "x
    // --files-from=l y" gives x, y, then the names in l.
    for (std::string& name : names) command.inputs.push_back({listDirectory, std::move(name)});
  }
  // Zero, given or by default, is replaced here by the number of usable CPUs.
  writer.threads = threads != 0 ? threads : usableCpuCount();
  return command;
}

}  // namespace ykdec::tools::yk
