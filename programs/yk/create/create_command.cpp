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

// The decoder seeks with signed 32-bit positions, so it cannot read larger archives.
constexpr uint64_t ARCHIVE_SIZE_LIMIT = uint64_t{1} << 31;
constexpr uint64_t SIGNATURE_HEADER_BYTES = 32;
// A reader keeps every size below 2^32, the sum of the entries' sizes included.
constexpr uint64_t INPUT_SIZE_LIMIT = uint64_t{1} << 32;
constexpr const char* ARCHIVE_TOO_LARGE =
    "the archive would be 2 GiB or larger, beyond what a Yk reader can read";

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

  // A Copy archive holds every input byte after its signature header, so most oversized
  // archives are known before anything is written; the header's bytes are checked at the end.
  uint64_t inputBytes = 0;
  for (const WriterEntry& entry : walked.entries) inputBytes += entryDataSize(entry);
  if (inputBytes >= INPUT_SIZE_LIMIT) {
    return fail("the inputs hold 4 GiB or more, beyond what one archive can hold");
  }
  if (command.writer.method == WriterMethod::copy &&
      inputBytes + SIGNATURE_HEADER_BYTES >= ARCHIVE_SIZE_LIMIT) {
    return fail(ARCHIVE_TOO_LARGE);
  }
  TempArchiveSink sink;
  if (!(toStandardOutput ? sink.openUnnamed() : sink.open(command.archivePath))) {
    return fail(sink.error());
  }
  command.writer.progress = [&meter](uint64_t done, uint64_t total) { meter.update(done, total); };
  const bool written = writeArchiveTo(walked.entries, command.writer, sink);
  meter.clear();
  if (!written) return fail(sink.error().empty() ? text::CANNOT_WRITE_ARCHIVE : sink.error());
  if (sink.size() >= ARCHIVE_SIZE_LIMIT) return fail(ARCHIVE_TOO_LARGE);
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
