// extract_command.cpp: yk extract, which recreates the archived tree under one folder.
//
// Nothing outside the folder is touched: names are planned by the path rules (leading "/"
// dropped with a warning, ".." refused), and the tree writer walks every path with
// no-follow descriptors. Links come after every other entry and directories get their
// permissions and times last, deepest first. A file is put on disk only when its bytes
// check out. Run as root with -p, entries get their stored owners (owner_names.h turns
// names into IDs).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "extract/stored_member.h"
#include "inputs/owner_names.h"
#include "restore/restore_tree.h"
#include "yk/cli/messages.h"
#include "yk/cli/read_options.h"
#include "yk/command.h"
#include "yk/read/block_walk.h"
#include "yk/read/interrupt_cleanup.h"
#include "yk/read/opened_archive.h"

namespace ykdec::tools::yk {
namespace {

// Writes a member read from the archive to standard output.
class StdoutSink final : public ByteSink {
 public:
  // A short write counts as a failure, so a full disk or closed pipe reaches the caller as
  // RES_FAIL. An empty piece passes, since fwrite then returns 0, which equals size.
  ResultCode put(const uint8_t* data, uint32_t size) override {
    return std::fwrite(data, 1, size, stdout) == size ? RES_OK : RES_FAIL;
  }
};

// Each value ties a row of SPECS to its case in runExtract, so a new option needs all three, and a
// line in USAGE.
enum ExtractOption {
  OPT_DIR,
  OPT_OVERWRITE,
  OPT_PRESERVE,
  OPT_STDOUT,
  OPT_NO_METADATA,
  OPT_NUMERIC_OWNER
};
constexpr OptionSpec SPECS[] = {
    {OPT_DIR, "directory", 'C', true},
    {OPT_OVERWRITE, "overwrite", 0, false},
    {OPT_PRESERVE, "preserve-permissions", 'p', false},
    {OPT_STDOUT, "stdout", 'c', false},
    {OPT_NO_METADATA, "no-metadata", 0, false},
    {OPT_NUMERIC_OWNER, "numeric-owner", 0, false},
};

constexpr const char* USAGE =
    "Usage: yk extract [-C DIR] [-T N] [-q] [-v] [--overwrite] [-p] [--numeric-owner]\n"
    "                  [-c|--stdout] [--no-metadata] [--memory=SIZE] ARCHIVE [PATTERN...]\n"
    "Recreates the selected entries of ARCHIVE under DIR (default: the current directory).\n"
    "ARCHIVE - is standard input.\n"
    "\n"
    "  -C, --directory=DIR  extract below DIR, which must exist\n"
    "  -T, --threads=N      decode on N threads (1: sequentially; 0 or default: every CPU)\n"
    "      --overwrite      replace existing files (removed first, never written through)\n"
    "  -p, --preserve-permissions  keep the stored permissions exactly (no umask), set-ID\n"
    "                       and sticky bits too (else dropped); run as root, also the\n"
    "                       stored owners (by name, else number)\n"
    "      --numeric-owner  with -p, owners by their stored numbers only\n"
    "  -c, --stdout         write the selected files' bytes to standard output instead\n"
    "      --no-metadata    ignore stored permissions and times\n"
    "      --memory=SIZE    decoded data held at once (suffix K, M or G; default a\n"
    "                       quarter of the memory); larger blocks are streamed\n"
    "  -q, --quiet          no progress line\n"
    "  -v, --verbose        name each entry on standard output as it is put in place\n"
    "                       (with -c: each file, on standard error)\n"
    "  -h, --help           print this text and exit\n"
    "  -V, --version        print the version and exit\n"
    "\n"
    "Exit status: 0 all extracted, 1 something damaged, kept or refused (each reported),\n"
    "2 the archive cannot be opened or its header is damaged, or DIR cannot be opened.\n";

// The fields here belong to extract alone. Values for -T, -q, -v, --memory and the operands come
// from ReadOptions, which is why those options have no row in SPECS.
struct ExtractCommand : ReadOptions {
  std::string dir = ".";
  bool overwrite = false;
  bool preserve = false;
  bool toStdout = false;
  bool noMetadata = false;
  bool numericOwner = false;
};

/// The owners -p gives as root: each stored name that this system knows, else the stored
/// number. Empty (owners left alone) for any other user, without -p or metadata.
std::vector<RestoreOwner> ownersToSet(const OpenedArchive& archive, const ExtractCommand& command) {
  // Returned empty, this vector tells run() to leave options.owners unset.
  std::vector<RestoreOwner> owners;
  // The effective user decides, as that is the one the system checks when a file's owner is
  // changed. Metadata must be tested before the loop, which reads it without looking again.
  if (!command.preserve || command.noMetadata || archive.metadata == nullptr || ::geteuid() != 0)
    return owners;
  inputs::OwnerNames names;
  const uint32_t count = archive.catalogue().fileCount;
  // Every entry gets a slot, selected or not, because the vector is indexed by entry number. The
  // third field stays 0 for entries that have no stored owner.
  owners.assign(count, RestoreOwner{0, 0, 0});
  for (uint32_t f = 0; f < count; ++f) {
    const EntryMetadata& m = archive.metadata[f];
    if (m.ownerDefined == 0) continue;
    RestoreOwner& o = owners[f];
    // The stored numbers go in first as the fallback, then user and group are replaced
    // independently. With uid 1000, gid 100, a user name known here as 1005 and an unknown group
    // name, the result is {1005, 100, 1}.
    o = RestoreOwner{m.uid, m.gid, 1};
    if (command.numericOwner) continue;
    // An empty name is not looked up, so the stored number stands.
    if (m.user[0] != 0) {
      if (const std::optional<uid_t> uid = names.userId(m.user)) o.uid = *uid;
    }
    if (m.group[0] != 0) {
      if (const std::optional<gid_t> gid = names.groupId(m.group)) o.gid = *gid;
    }
  }
  return owners;
}

// One extraction run, either to disk through restoreTree or to standard output through
// walkSelectedMembers. It keeps references to the archive, command and selection, so these must
// outlive it. Both ways gather trouble in failed_ and end in finish(), which turns it into the
// exit status.
class Extraction {
 public:
  // With -c standard output carries the files' bytes, so the names for -v must go to standard
  // error or they would mix with the data.
  Extraction(const OpenedArchive& archive, const ExtractCommand& command,
             const Selection& selection)
      : archive_(archive),
        command_(command),
        selection_(selection),
        reporter_(!command.quiet, command.toStdout ? stderr : stdout) {}

  int run() {
    if (command_.toStdout) return toStdout();
    // The umask can only be read by setting it, so it is put back at once. For that moment the
    // whole process has mask 0, so this has to come before restoreTree is given threads to work
    // with.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ArchiveStreamSource source = archive_.streamSource();
    HeapAllocator allocator;
    const std::vector<RestoreOwner> owners = ownersToSet(archive_, command_);
    // The values are matched to the fields by position, so their order must follow
    // RestoreTreeOptions. The options hold bare pointers into command_, selection_ and owners, all
    // of which must stay unchanged until restoreTree returns.
    RestoreTreeOptions options{command_.dir.c_str(),
                                     command_.overwrite,
                                     command_.preserve,
                                     command_.noMetadata,
                                     static_cast<uint32_t>(mask),
                                     threadsFor(command_.threads),
                                     command_.memory != 0 ? command_.memory
                                                          : defaultMemoryBudget(),
                                     selection_.entries.data(),
                                     &Extraction::onEvent,
                                     this};
    if (!owners.empty()) options.owners = owners.data();
    options.maxDistances = archive_.maxDistances;
    const RestoreTreeOutcome outcome =
        restoreTree(archive_.index, archive_.metadata, source, allocator, options);
    // The messages below go through printMessage, which does not know this reporter, so the
    // progress line has to be cleared by hand first.
    reporter_.clearProgress();
    // Only a run that got through its entries goes on to finish(). The other two ends return
    // EXIT_FAILED directly, without reporting unmatched patterns.
    switch (outcome.end) {
      case RestoreTreeEnd::ran: break;
      case RestoreTreeEnd::folderUnopened:
        printMessage(displayPath(command_.dir) + ": " +
                     fillText(text::CANNOT_OPEN, {std::strerror(outcome.folderError)}));
        return EXIT_FAILED;
      case RestoreTreeEnd::stopped:
        printMessage(outcome.code == RES_NO_MEMORY ? text::OUT_OF_MEMORY : text::CANNOT_READ_BLOCKS);
        return EXIT_FAILED;
    }
    // told() sets failed_ only for events that go through problem(). Anything else that
    // restoreTree counts as a problem reaches the exit status here.
    if (outcome.problems != 0) failed_ = true;
    return finish();
  }

 private:
  // A plain function pointer cannot carry an object, so run() passes `this` as the user value and
  // it is cast back here.
  static void onEvent(void* user, const RestoreEvent& e) {
    static_cast<Extraction*>(user)->told(e);
  }

  void told(const RestoreEvent& e) {
    // There is no default case: a new event kind without a case of its own would pass with no
    // message.
    switch (e.kind) {
      case RESTORE_EXTRACTED:
        if (command_.verbose) reporter_.name(displayPath(archive_.name(e.entry)));
        break;
      case RESTORE_PROGRESS: reporter_.progress(e.doneBytes, e.totalBytes); break;
      case RESTORE_ROOT_STRIPPED:
        reporter_.line("yk: " + std::string(text::ROOT_STRIPPED));
        break;
      case RESTORE_BLOCKS_UNREADABLE:
        reporter_.line("yk: " + archive_.displayName + ": " + text::CANNOT_READ_BLOCKS);
        break;
      case RESTORE_DAMAGED_BLOCK:
        // The last argument picks the wording: true for a whole block here, false for the single
        // entry in RESTORE_DAMAGED.
        reporter_.line("yk: " + blockLabel(archive_, e.block) + ": " +
                       damageReason(e.damage, e.code, true));
        break;
      case RESTORE_DAMAGED: problem(e.entry, damageReason(e.damage, e.code, false)); break;
      case RESTORE_BAD_LINK_TARGET:
        problem(e.entry, text::BAD_LINK_TARGET);
        break;
      case RESTORE_REFUSED_NAME:
        // Any verdict other than PATH_DOT_DOT is worded as an empty name.
        problem(e.entry,
                e.nameVerdict == PATH_DOT_DOT ? text::REFUSED_DOT_DOT : text::REFUSED_EMPTY);
        break;
      case RESTORE_KEPT_EXISTING:
        problem(e.entry, text::KEPT_EXISTING);
        break;
      case RESTORE_REFUSED_PATH:
        problem(e.entry, text::REFUSED_PATH);
        break;
      case RESTORE_SYSTEM_ERROR: problem(e.entry, std::strerror(e.error)); break;
      case RESTORE_HARD_LINK_UNMADE:
        // hardLinkTo is an entry number, so the message can name the entry that this one was to be
        // linked to.
        problem(e.entry,
                fillText(text::HARD_LINK_UNMADE,
                         {displayPath(archive_.name(archive_.metadata[e.entry].hardLinkTo))}));
        break;
    }
  }

  void problem(uint32_t f, const std::string& what) {
    reporter_.line("yk: " + displayPath(archive_.name(f)) + ": " + what);
    failed_ = true;
  }

  // Patterns that matched nothing are reported last.
  int finish() {
    // Each unmatched pattern also turns the status to EXIT_SKIPPED, even when every selected entry
    // came out whole.
    for (const std::string& pattern : selection_.unmatched) {
      reporter_.line("yk: " + fillText(text::NO_ENTRY_MATCHES, {displayPath(pattern)}));
      failed_ = true;
    }
    return failed_ ? EXIT_SKIPPED : EXIT_DONE;
  }

  // Bytes reach standard output in one of three ways: held in memory and written by the visit,
  // copied from the archive stream by the visit, or written piece by piece as a large block is
  // decoded. The visit must tell these apart so that nothing is written twice.
  int toStdout() {
    const WalkTotals totals = walkSelectedMembers(
        archive_, selection_.entries, threadsFor(command_.threads), reporter_,
        [this](const MemberView& m) {
          // The walk visits every selected entry with data, and a link's data is its target, which
          // is no file content.
          if (archive_.kind(m.file) != ENTRY_FILE) return;
          if (!m.intact) {
            problem(m.file, m.reason);
            return;
          }
          if (command_.verbose) reporter_.name(displayPath(archive_.name(m.file)));
          // This has to be tested before m.bytes is used, since bytes is null for such a member.
          if (m.archiveStream != nullptr) {
            // Too large to be held: read from the archive as it is written.
            StdoutSink sink;
            if (copyStoredMember(*m.archiveStream, archive_.index, m.file, sink) != RES_OK)
              failed_ = true;
            return;
          }
          // Here too bytes is null while size is not 0, so going on would hand fwrite a null
          // pointer.
          if (m.streamedOut) return;  // written as it was decoded
          // An empty member has nothing to write, so its pointer is never looked at.
          if (m.size != 0 && std::fwrite(m.bytes, 1, m.size, stdout) != m.size) failed_ = true;
        },
        command_.memory, [this](uint32_t, const uint8_t* data, uint32_t size) {
          // Pieces arrive before the member's verdict. When the verdict is damage, these bytes are
          // already out, and the message and exit status tell the user.
          if (std::fwrite(data, 1, size, stdout) != size) failed_ = true;
        });
    // A block can be damaged although its visited members passed their own CRCs, so the totals
    // count as well as the verdicts.
    if (totals.damagedBlocks != 0 || !totals.started) failed_ = true;
    return finish();
  }

  const OpenedArchive& archive_;
  const ExtractCommand& command_;
  const Selection& selection_;
  Reporter reporter_;
  // Once set it is never cleared, so one problem anywhere decides the exit status.
  bool failed_ = false;
};

}  // namespace

int runExtract(const std::vector<std::string>& args) {
  ExtractCommand command;
  const auto own = [&command](const CommandWord& word) {
    switch (word.id) {
      case OPT_DIR: command.dir = word.value; break;
      case OPT_OVERWRITE: command.overwrite = true; break;
      case OPT_PRESERVE: command.preserve = true; break;
      case OPT_STDOUT: command.toStdout = true; break;
      case OPT_NO_METADATA: command.noMetadata = true; break;
      case OPT_NUMERIC_OWNER: command.numericOwner = true; break;
    }
  };
  // A value here means the command line already settled the outcome, so its status is returned
  // before any archive is opened.
  if (const std::optional<int> status =
          parseReadCommand(args, {"extract", USAGE, true, SPECS}, command, own))
    return *status;
  // The handlers go in before the archive is opened, and so before extraction can create a file
  // that a signal would leave unfinished.
  cleanUpOnInterrupt();
  OpenedArchive archive;
  Selection selection;
  if (const int status = openSelected("extract", command.operands, archive, selection); status != EXIT_DONE) {
    return status;
  }
  Extraction extraction(archive, command, selection);
  return extraction.run();
}

}  // namespace ykdec::tools::yk
