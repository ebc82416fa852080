// test_command.cpp: yk test, which decodes and checks every selected file.
#include <cstdio>
#include <string>
#include <vector>

#include "meta/entry_metadata.h"
#include "yk/command.h"
#include "yk/create/create_options.h"
#include "yk/cli/messages.h"
#include "yk/cli/option_parser.h"
#include "yk/read/block_walk.h"
#include "yk/read/opened_archive.h"

namespace ykdec::tools::yk {
namespace {

enum TestOption { OPT_THREADS, OPT_MEMORY, OPT_HELP };
constexpr OptionSpec SPECS[] = {
    {OPT_THREADS, "threads", 'T', true},
    {OPT_MEMORY, "memory", 0, true},
    {OPT_HELP, "help", 'h', false},
};

constexpr const char* USAGE =
    "Usage: yk test [-T N] [--memory SIZE] ARCHIVE [PATTERN...]\n"
    "Decodes every selected file of ARCHIVE and checks it; writes nothing.\n"
    "\n"
    "  -T, --threads N   decode on N threads (1: sequentially; default: every CPU)\n"
    "      --memory SIZE decoded data held at once (suffix K, M or G; default a\n"
    "                    quarter of the memory); larger blocks are streamed\n"
    "\n"
    "Exit status: 0 all intact, 1 damage found or a pattern matched nothing,\n"
    "2 the archive cannot be opened or its header is damaged.\n";

int test(const OpenedArchive& archive, const Selection& selection, uint32_t threads,
         uint64_t memory) {
  const Catalogue& cat = archive.catalogue();
  Reporter reporter(true);
  uint32_t files = 0;
  uint64_t bytes = 0;
  uint32_t damaged = 0;
  for (uint32_t f = 0; f < cat.fileCount; ++f) {
    if (selection.entries[f] == 0 || archive.kind(f) == ENTRY_DIR) continue;
    ++files;
    bytes += fileSize64(cat.files[f]);
  }
  const WalkTotals totals =
      walkSelectedMembers(archive, selection.entries, threads, reporter, [&](const MemberView& m) {
        std::string reason = m.reason;
        // A target too long to be held is no valid one either.
        if (m.intact && archive.kind(m.file) == ENTRY_LINK &&
            (m.bytes == nullptr || !linkTargetValid(m.bytes, static_cast<uint32_t>(m.size))))
          reason = "invalid link target (empty or holding a zero byte)";
        if (reason.empty()) return;
        ++damaged;
        reporter.line(displayPath(archive.name(m.file)) + ": " + reason);
      }, memory);
  for (const std::string& pattern : selection.unmatched)
    reporter.line("yk: " + displayPath(pattern) + ": no entry matches");
  std::printf("%u files, %llu bytes, %u damaged\n", files, static_cast<unsigned long long>(bytes),
              damaged);
  const bool clean = damaged == 0 && totals.damagedBlocks == 0 && totals.started &&
                     selection.unmatched.empty();
  return clean ? EXIT_DONE : EXIT_SKIPPED;
}

}  // namespace

int runTest(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = parseCommandLine(args, SPECS);
  if (!parsed.error.empty()) return usageError("test", parsed.error);
  uint32_t threads = 0;
  uint64_t memory = 0;
  std::vector<std::string> operands;
  for (const CommandWord& word : parsed.words) {
    switch (word.id) {
      case OPT_THREADS:
        if (!parseThreadCount(word.value, threads))
          return usageError("test", "thread count must be a number from 0 to 1024: " + word.value);
        break;
      case OPT_MEMORY:
        if (!parseBlockSize(word.value, memory))
          return usageError("test", "memory size must be 1 to 4G: " + word.value);
        break;
      case OPT_HELP: std::fputs(USAGE, stdout); return EXIT_DONE;
      default: operands.push_back(word.value);
    }
  }
  OpenedArchive archive;
  Selection selection;
  if (const int status = openSelected("test", operands, archive, selection); status != EXIT_DONE) {
    return status;
  }
  return test(archive, selection, threadsFor(threads), memory);
}

}  // namespace ykdec::tools::yk
