// extract_command.cpp: yk extract, which recreates the archived tree under one folder.
//
// Nothing outside the folder is touched: names are planned by the path rules (leading "/"
// dropped with a warning, ".." refused), and the tree writer walks every path with
// no-follow descriptors. Links come after every other entry and directories get their
// permissions and times last, deepest first. A file is put on disk only when its bytes
// check out.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "restore/restore_plan.h"
#include "restore/tree_writer.h"
#include "yk/command.h"
#include "yk/messages.h"
#include "yk/option_parser.h"
#include "yk/restore/block_walk.h"
#include "yk/restore/opened_archive.h"

namespace ykdec::tools::yk {
namespace {

// These ids tie SPECS to the switch in runExtract. A word whose id has no case there falls to the
// default branch and is collected as an operand, so a new option needs both a row and a case.
enum ExtractOption {
  OPT_DIR, OPT_THREADS, OPT_OVERWRITE, OPT_PRESERVE, OPT_STDOUT, OPT_NO_METADATA, OPT_HELP
};
constexpr OptionSpec SPECS[] = {
    {OPT_DIR, "directory", 'C', true},
    {OPT_THREADS, "threads", 'T', true},
    {OPT_OVERWRITE, "overwrite", 0, false},
    {OPT_PRESERVE, "preserve-permissions", 'p', false},
    {OPT_STDOUT, "stdout", 'c', false},
    {OPT_NO_METADATA, "no-metadata", 0, false},
    {OPT_HELP, "help", 'h', false},
};

constexpr const char* USAGE =
    "Usage: yk extract [-C DIR] [-T N] [--overwrite] [-p] [-c|--stdout] [--no-metadata]\n"
    "                  ARCHIVE [PATTERN...]\n"
    "Recreates the selected entries of ARCHIVE under DIR (default: the current directory).\n"
    "\n"
    "  -C, --directory DIR  extract below DIR, which must exist\n"
    "  -T, --threads N      decode on N threads (1: sequentially; default: every CPU)\n"
    "      --overwrite      replace existing files (removed first, never written through)\n"
    "  -p, --preserve-permissions  keep the stored permissions exactly (no umask)\n"
    "  -c, --stdout         write the selected files' bytes to standard output instead\n"
    "      --no-metadata    ignore stored permissions and times\n"
    "\n"
    "Exit status: 0 all extracted, 1 something damaged, kept or refused (each reported),\n"
    "2 the archive cannot be opened or its header is damaged, or DIR cannot be opened.\n";

// The defaults stand for a run without options. A thread count of 0 goes to threadsFor unchanged
// and is the "every CPU" default of the usage text.
struct ExtractCommand {
  std::string archive;
  std::vector<std::string> patterns;
  std::string dir = ".";
  uint32_t threads = 0;
  bool overwrite = false;
  bool preserve = false;
  bool toStdout = false;
  bool noMetadata = false;
};

// One extraction run, used once because next_ and failed_ are not rewound. The walk hands over
// members with data, entriesUpTo fills in the entries without data between them, and links and
// directory attributes wait in targets_ and dirMade_ until the walk is over. Problems are printed
// as they occur and only raise failed_, which decides the exit status.
class Extraction {
 public:
  Extraction(const OpenedArchive& archive, const ExtractCommand& command,
             const Selection& selection)
      : archive_(archive), command_(command), selection_(selection), cat_(archive.catalogue()),
        reporter_(true),
        dirMade_(cat_.fileCount, 0), targets_(cat_.fileCount) {
    // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
    // process, which is why this happens before run() starts a walk that may use threads.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    umask_ = static_cast<uint32_t>(mask);
    // The destructor releases the plan on every path, including those where planRestore never
    // runs, such as --stdout or a folder that cannot be opened.
    restorePlanReset(plan_);
  }
  ~Extraction() { restorePlanRelease(plan_, allocator_); }

  int run() {
    const Selection& selection = selection_;
    // Standard output mode leaves before the folder is opened or a plan is made, so nothing on
    // that path may use plan_ or writer_.
    if (command_.toStdout) return toStdout(selection);
    const RestoreResult opened = writer_.open(command_.dir.c_str(), command_.overwrite);
    if (opened.status != RESTORE_OK) {
      printMessage(displayPath(command_.dir) + ": cannot open: " + std::strerror(opened.error));
      return EXIT_FAILED;
    }
    if (planRestore(cat_, archive_.metadata, selection.entries.data(), plan_, allocator_) !=
        RES_OK) {
      printMessage("out of memory");
      return EXIT_FAILED;
    }
    reportPlan();
    const WalkTotals totals = walkSelectedMembers(
        archive_, selection.entries, threadsFor(command_.threads), reporter_,
        [this](const MemberView& m) {
          // Members must arrive with rising file numbers. With a directory 0, an empty file 1, a
          // data file 2 and a directory 3, all selected, the walk delivers 2: entries 0 and 1 are
          // made first, then 2, and next_ becomes 3.
          entriesUpTo(m.file);
          member(m);
          next_ = m.file + 1;
        });
    // Handles the entries without data after the last member, or all of them when the walk
    // delivered none.
    entriesUpTo(cat_.fileCount);
    if (totals.damagedBlocks != 0 || !totals.started) failed_ = true;
    // By now no file or directory remains to be created, so none can have its path blocked by a
    // link from this run. Links that were refused, damaged or invalid have no target and were
    // already reported.
    for (uint32_t i = 0; i < plan_.linkCount; ++i) {
      const uint32_t f = plan_.links[i];
      if (hasTarget(f)) report(f, writer_.makeLink(plan_.paths[f], targets_[f].c_str(), attributes(f)));
    }
    // Creating something inside a directory changes its modification time, and a stored mode
    // without write permission could block later entries, so attributes wait until the contents
    // exist. Directories that could not be made are skipped.
    for (uint32_t i = 0; i < plan_.dirCount; ++i) {
      const uint32_t f = plan_.dirs[i];
      if (dirMade_[f] != 0) report(f, writer_.finishDirectory(plan_.paths[f], attributes(f)));
    }
    for (const std::string& pattern : selection.unmatched) {
      reporter_.line("yk: " + displayPath(pattern) + ": no entry matches");
      failed_ = true;
    }
    return failed_ ? EXIT_SKIPPED : EXIT_DONE;
  }

 private:
  // targetSet_ stays empty until the first valid link, so the size test comes before the index.
  bool hasTarget(uint32_t f) const { return targetSet_.size() > f && targetSet_[f] != 0; }

  RestoreAttributes attributes(uint32_t f) const {
    return restoreAttributes(cat_, command_.noMetadata ? nullptr : archive_.metadata, f, umask_,
                             command_.preserve);
  }

  std::string shown(uint32_t f) const { return displayPath(archive_.name(f)); }

  void problem(uint32_t f, const std::string& what) {
    reporter_.line(shown(f) + ": " + what);
    failed_ = true;
  }

  // A failure costs only this entry, and the run goes on. The result matters to entriesUpTo, which
  // records in dirMade_ whether a directory may be finished later.
  bool report(uint32_t f, const RestoreResult& r) {
    switch (r.status) {
      case RESTORE_OK: return true;
      case RESTORE_EXISTS: problem(f, "exists, kept (--overwrite replaces it)"); break;
      case RESTORE_PATH_BLOCKED:
        problem(f, "refused: a symbolic link or a non-directory stands in its path");
        break;
      case RESTORE_SYSTEM: problem(f, std::strerror(r.error)); break;
    }
    return false;
  }

  // The warning appears once however many names lost their root, and it leaves failed_ alone, so
  // stripping does not change the exit status.
  void reportPlan() {
    bool warned = false;
    for (uint32_t f = 0; f < plan_.entryCount; ++f) {
      if (plan_.paths[f] != nullptr && plan_.verdicts[f].rootStripped && !warned) {
        reporter_.line("yk: removing leading '/' from member names");
        warned = true;
      }
    }
  }

  // A null path marks an entry the plan turned down. Callers ask this only for selected entries,
  // and before they pass the path to the writer.
  bool refused(uint32_t f) {
    if (plan_.paths[f] != nullptr) return false;
    const PathVerdict v = plan_.verdicts[f].verdict;
    problem(f, v == PATH_DOT_DOT ? "refused: its name has a '..' component"
                                 : "refused: its name is empty");
    return true;
  }

  // The selected entries without data before `end`, in catalogue order.
  void entriesUpTo(uint32_t end) {
    for (; next_ < end; ++next_) {
      const uint32_t f = next_;
      // Entries with data are left to member(), which gets them from the walk. Creating them here
      // would put an empty file in their place.
      if (selection_.entries[f] == 0 || cat_.files[f].hasData != 0) continue;
      if (refused(f)) continue;
      const EntryKind kind = archive_.kind(f);
      if (kind == ENTRY_DIR) {
        dirMade_[f] = report(f, writer_.makeDirectory(plan_.paths[f])) ? 1 : 0;
      } else {
        (void)report(f, writer_.writeFile(plan_.paths[f], nullptr, 0, attributes(f)));
      }
    }
  }

  void member(const MemberView& m) {
    const uint32_t f = m.file;
    if (refused(f)) return;
    // Damaged bytes stop here, before anything is created under the entry's name.
    if (!m.intact) {
      problem(f, m.reason);
      return;
    }
    const EntryKind kind = archive_.kind(f);
    if (kind == ENTRY_LINK) {
      if (!linkTargetValid(m.bytes, m.size)) {
        problem(f, "invalid link target (empty or holding a zero byte)");
        return;
      }
      if (targetSet_.empty()) targetSet_.assign(cat_.fileCount, 0);
      // The target is copied because makeLink runs only after the walk. The check above excludes
      // zero bytes, so c_str() later yields the whole target.
      targets_[f].assign(reinterpret_cast<const char*>(m.bytes), m.size);
      targetSet_[f] = 1;
      return;
    }
    (void)report(f, writer_.writeFile(plan_.paths[f], m.bytes, m.size, attributes(f)));
  }

  int toStdout(const Selection& selection) {
    const WalkTotals totals = walkSelectedMembers(
        archive_, selection.entries, threadsFor(command_.threads), reporter_,
        [this](const MemberView& m) {
          // Only regular files have bytes to print, so links and directories are passed over
          // without a message. A damaged block still fails the run through the totals below.
          if (archive_.kind(m.file) != ENTRY_FILE) return;
          if (!m.intact) {
            problem(m.file, m.reason);
            return;
          }
          // A short write marks the run as failed, but the walk continues with the next member.
          if (m.size != 0 && std::fwrite(m.bytes, 1, m.size, stdout) != m.size) failed_ = true;
        });
    if (totals.damagedBlocks != 0 || !totals.started) failed_ = true;
    for (const std::string& pattern : selection.unmatched) {
      reporter_.line("yk: " + displayPath(pattern) + ": no entry matches");
      failed_ = true;
    }
    return failed_ ? EXIT_SKIPPED : EXIT_DONE;
  }

 private:
  const OpenedArchive& archive_;
  const ExtractCommand& command_;
  const Selection& selection_;
  // Must stay declared before dirMade_ and targets_: members are initialized in declaration order,
  // and both vectors take their size from it.
  const Catalogue& cat_;
  Reporter reporter_;
  HeapAllocator allocator_;
  TreeWriter writer_;
  RestorePlan plan_;
  uint32_t umask_ = 0;
  // The first catalogue entry not yet handled or passed over; entriesUpTo resumes from here.
  uint32_t next_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> dirMade_;
  std::vector<std::string> targets_;
  // Flags parallel to targets_, allocated at the first valid link, so archives without links never
  // pay for them.
  std::vector<uint8_t> targetSet_;
};

}  // namespace

// Words are handled in order, so a bad thread count before --help is still an error. For "-C out
// a.yk docs", dir becomes "out", the archive is "a.yk" and "docs" is the only pattern.
int runExtract(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = parseCommandLine(args, SPECS);
  if (!parsed.error.empty()) return usageError("extract", parsed.error);
  ExtractCommand command;
  std::vector<std::string> operands;
  for (const CommandWord& word : parsed.words) {
    switch (word.id) {
      case OPT_DIR: command.dir = word.value; break;
      case OPT_THREADS:
        if (!parseThreadCount(word.value, command.threads))
          return usageError("extract", "thread count must be a number from 0 to 1024: " + word.value);
        break;
      case OPT_OVERWRITE: command.overwrite = true; break;
      case OPT_PRESERVE: command.preserve = true; break;
      case OPT_STDOUT: command.toStdout = true; break;
      case OPT_NO_METADATA: command.noMetadata = true; break;
      case OPT_HELP: std::fputs(USAGE, stdout); return EXIT_DONE;
      default: operands.push_back(word.value);
    }
  }
  if (operands.empty()) return usageError("extract", "no archive given");
  OpenedArchive archive;
  if (!archive.open(operands[0])) return EXIT_FAILED;
  const Selection selection =
      selectEntries(archive, std::vector<std::string>(operands.begin() + 1, operands.end()));
  // Extraction keeps references to these three locals; being declared last, it is destroyed before
  // them.
  Extraction extraction(archive, command, selection);
  return extraction.run();
}

}  // namespace ykdec::tools::yk
