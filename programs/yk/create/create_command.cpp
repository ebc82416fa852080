// create_command.cpp: yk create, which makes a Yk archive from files and directories.
//
// Nothing is written before the inputs are known to be safe to read: ARCHIVE must not be
// one of them and must not replace a file that is no Yk archive (unless --force). The
// archive then goes to a temporary file beside ARCHIVE and takes its name only when
// complete, so every failure leaves an earlier ARCHIVE as it was. ARCHIVE "-" is standard
// output: the archive is made in a temporary file without a name and copied there at the
// end, never onto a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "writer/archive_writer.h"
#include "writer/header_encoding.h"
#include "yk/command.h"
#include "yk/create/archive_file.h"
#include "yk/create/create_options.h"
#include "yk/create/diagnostics.h"
#include "yk/create/input_walk.h"
#include "yk/cli/progress_meter.h"
#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

int fail(const std::string& message) {
  printMessage(message);
  return EXIT_FAILED;
}

/// The identity of standard output when it is a regular file, which the walk then leaves
/// out as it does an archive being replaced.
std::optional<FileId> standardOutputFile() {
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

int create(CreateCommand& command) {
  const bool toStandardOutput = command.archivePath == "-";
  std::optional<FileId> existing;
  if (toStandardOutput) {
    if (::isatty(STDOUT_FILENO) == 1) return fail(text::ARCHIVE_TO_TERMINAL);
    existing = standardOutputFile();
  } else if (const auto refused = checkTarget(command.archivePath, command.force, existing)) {
    return fail(*refused);
  }
  command.walk.archive = existing;
  ProgressMeter meter(!command.quiet);
  Diagnostics diagnostics(&meter);
  WalkResult walked = walkInputs(command.inputs, command.walk, diagnostics);
  if (walked.fatal) return fail(*walked.fatal);

  TempArchiveSink sink;
  if (!(toStandardOutput ? sink.openUnnamed() : sink.open(command.archivePath))) {
    return fail(sink.error());
  }
  command.writer.progress = [&meter](uint64_t done, uint64_t total) { meter.update(done, total); };
  // A file that fails before its bytes went into the archive is skipped, and its hard links
  // with it; one that fails in the middle of a large file ends the run.
  std::string lostFile;
  const std::vector<WriterEntry>& entries = walked.entries;
  command.writer.sourceFailed = [&](const WriterEntry& entry, const std::string& reason,
                                    bool dropped) {
    if (!dropped) {
      if (lostFile.empty()) lostFile = displayPath(entry.origin) + ": " + reason;
      return;
    }
    reportUnreadFile(entries, entry, reason, diagnostics);
  };
  command.writer.sourceWarning = [&](const WriterEntry& entry, const std::string& warning) {
    diagnostics.warn(entry.origin, warning);
  };
  const bool written = writeArchiveTo(walked.entries, command.writer, sink);
  meter.clear();
  if (!written && !lostFile.empty()) return fail(lostFile);
  if (!written) return fail(sink.error().empty() ? text::CANNOT_WRITE_ARCHIVE : sink.error());
  if (!(toStandardOutput ? sink.copyTo(STDOUT_FILENO) : sink.commit())) return fail(sink.error());
  return diagnostics.anySkipped() ? EXIT_SKIPPED : EXIT_DONE;
}

}  // namespace

int runCreate(const std::vector<std::string>& args) {
  CreateCommand command = parseCreateCommand(args);
  switch (command.action) {
    case CreateCommand::Action::help:
      std::fputs(createUsage().c_str(), stdout);
      return EXIT_DONE;
    case CreateCommand::Action::version:
      std::printf("yk %s\n", YK_VERSION);
      return EXIT_DONE;
    case CreateCommand::Action::usageError:
      return usageError("create", command.error);
    case CreateCommand::Action::create:
      break;
  }
  return create(command);
}

}  // namespace ykdec::tools::yk
