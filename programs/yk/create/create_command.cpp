// create_command.cpp: yk create, which makes a Yk archive from files and directories.
//
// Nothing is written before the inputs are known to be safe to read: ARCHIVE must not be
// one of them and must not replace a file that is no Yk archive (unless --force). The
// archive then goes to a temporary file beside ARCHIVE and takes its name only when
// complete, so every failure leaves an earlier ARCHIVE as it was.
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

int create(CreateCommand& command) {
  std::optional<FileId> existing;
  if (const auto refused = checkTarget(command.archivePath, command.force, existing)) {
    return fail(*refused);
  }
  command.walk.archive = existing;
  ProgressMeter meter(!command.quiet);
  Diagnostics diagnostics(&meter);
  WalkResult walked = walkInputs(command.inputs, command.walk, diagnostics);
  if (walked.fatal) return fail(*walked.fatal);

  TempArchiveSink sink;
  if (!sink.open(command.archivePath)) return fail(sink.error());
  command.writer.progress = [&meter](uint64_t done, uint64_t total) { meter.update(done, total); };
  // A file that fails before its bytes went into the archive is skipped; one that fails in
  // the middle of a large file ends the run.
  std::string lostFile;
  command.writer.sourceFailed = [&](const WriterEntry& entry, const std::string& reason,
                                    bool dropped) {
    if (dropped) {
      diagnostics.skip(entry.origin, reason);
    } else if (lostFile.empty()) {
      lostFile = displayPath(entry.origin) + ": " + reason;
    }
  };
  const bool written = writeArchiveTo(walked.entries, command.writer, sink);
  meter.clear();
  if (!written && !lostFile.empty()) return fail(lostFile);
  if (!written) return fail(sink.error().empty() ? "cannot write the archive" : sink.error());
  if (!sink.commit()) return fail(sink.error());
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
