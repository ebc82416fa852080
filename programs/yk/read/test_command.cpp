// test_command.cpp: yk test, which decodes and checks every selected file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "meta/entry_metadata.h"
#include "yk/cli/messages.h"
#include "yk/cli/read_options.h"
#include "yk/command.h"
#include "yk/read/block_walk.h"
#include "yk/read/interrupt_cleanup.h"
#include "yk/read/opened_archive.h"

namespace ykdec::tools::yk {
namespace {

// Decodes the selected entries of an archive without writing them out, and reports damage, totals
// and an exit status. runTest parses the options, opens the archive and makes the selection, then
// hands them to test. There the totals are counted from the catalogue first, and the block walk
// then calls back for each member it visits, with the reason for any damage. Names, damage lines
// and progress go through one Reporter, while the summary is printed directly at the end.
constexpr const char* USAGE =
    "Usage: yk test [-q] [-v] [-T N] [--memory=SIZE] ARCHIVE [PATTERN...]\n"
    "Decodes every selected file of ARCHIVE and checks it; writes nothing.\n"
    "ARCHIVE - is standard input.\n"
    "\n"
    "  -T, --threads=N   decode on N threads (1: sequentially; 0 or default: every CPU)\n"
    "      --memory=SIZE decoded data held at once (suffix K, M or G; default a\n"
    "                    quarter of the memory); larger blocks are streamed\n"
    "  -q, --quiet       no progress line\n"
    "  -v, --verbose     name each file and link on standard output as it is checked\n"
    "  -h, --help        print this text and exit\n"
    "  -V, --version     print the version and exit\n"
    "\n"
    "Exit status: 0 all intact, 1 damage found or a pattern matched nothing,\n"
    "2 the archive cannot be opened or its header is damaged.\n";

int test(const OpenedArchive& archive, const Selection& selection, const ReadOptions& command) {
  const Catalogue& cat = archive.catalogue();
  Reporter reporter(!command.quiet);
  uint32_t files = 0;
  uint64_t bytes = 0;
  uint32_t damaged = 0;
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    // Directories are left out of the counts, and nameUpTo skips them by the same test, so -v
    // names exactly the entries counted here.
    if (selection.entries[f] == 0 || archive.kind(f) == ENTRY_DIR) continue;
    ++files;
    bytes += fileSize64(cat.files[f]);
  }
  // -v names every counted entry in catalogue order; the walk visits only those with
  // data, so the empty ones before each are named on the way.
  uint32_t named = 0;
  // named only moves forward, so no entry is named twice. If entry 0 is done and the next member
  // visited is 2, the call with end 3 names 1 and then 2. Without -v the loop does not run.
  const auto nameUpTo = [&](uint32_t end) {
    for (; command.verbose && named < end; ++named) {
      if (selection.entries[named] != 0 && archive.kind(named) != ENTRY_DIR)
        reporter.name(displayPath(archive.name(named)));
    }
  };
  const WalkTotals totals = walkSelectedMembers(
      archive, selection.entries, threadsFor(command.threads), reporter, [&](const MemberView& m) {
        std::string reason = m.reason;
        // A target too long to be held is no valid one either.
        if (m.intact && archive.kind(m.file) == ENTRY_LINK &&
            (m.bytes == nullptr || !linkTargetValid(m.bytes, static_cast<uint32_t>(m.size))))
          reason = text::BAD_LINK_TARGET;
        // Called before the early return, so intact members are named too, and a damaged one is
        // named ahead of its damage line.
        nameUpTo(m.file + 1);
        if (reason.empty()) return;
        ++damaged;
        reporter.line("yk: " + displayPath(archive.name(m.file)) + ": " + reason);
      },
      command.memory);
  // Names the entries without data that follow the last member visited.
  nameUpTo(cat.fileCount);
  for (const std::string& pattern : selection.unmatched)
    reporter.line("yk: " + fillText(text::NO_ENTRY_MATCHES, {displayPath(pattern)}));
  reporter.clearProgress();
  std::printf("%s\n", fillText(text::TEST_SUMMARY, {std::to_string(files), std::to_string(bytes),
                                                    std::to_string(damaged)})
                          .c_str());
  // A damaged block or a walk that did not start fails the run even when no member was counted as
  // damaged, so the status can be EXIT_SKIPPED although the summary shows 0 damaged.
  const bool clean = damaged == 0 && totals.damagedBlocks == 0 && totals.started &&
                     selection.unmatched.empty();
  return clean ? EXIT_DONE : EXIT_SKIPPED;
}

}  // namespace

int runTest(const std::vector<std::string>& args) {
  ReadOptions command;
  // A value here means the command ends at once with that status; an empty optional lets it go on.
  if (const std::optional<int> status =
          parseReadCommand(args, {"test", USAGE, true, {}}, command, [](const CommandWord&) {}))
    return *status;
  // Set up before the archive is opened, since opening may already copy standard input aside.
  cleanUpOnInterrupt();
  OpenedArchive archive;
  Selection selection;
  if (const int status = openSelected("test", command.operands, archive, selection); status != EXIT_DONE) {
    return status;
  }
  return test(archive, selection, command);
}

}  // namespace ykdec::tools::yk
