// main.cpp: ykwrite, which makes a Yk archive from files and directories.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/standard_output.h"
#include "writer/archive_writer.h"
#include "ykwrite/command_line.h"
#include "ykwrite/file_sink.h"
#include "ykwrite/input_tree.h"
#include "ykwrite/progress_display.h"

namespace {

using namespace ykdec::tools;

// The decoder seeks with signed 32-bit positions, so it cannot read larger archives.
constexpr uint64_t ARCHIVE_SIZE_LIMIT = uint64_t{1} << 31;
constexpr uint64_t SIGNATURE_HEADER_BYTES = 32;
constexpr const char* ARCHIVE_TOO_LARGE =
    "the archive would be 2 GiB or larger, beyond what YkDec can read";

int failWith(const std::string& message) {
  std::fprintf(stderr, "ykwrite: %s\n", message.c_str());
  return 1;
}

int run(YkwriteCommand& command) {
  std::vector<WriterEntry> entries;
  std::string error;
  std::string readError;
  if (!collectInputs(command.inputs, command.archivePath, entries, error, readError)) {
    return failWith(error);
  }
  // A Copy archive holds every input byte after its signature header, so most oversized
  // archives are known before anything is written; the header's bytes are checked at the end.
  uint64_t inputBytes = 0;
  for (const WriterEntry& entry : entries) inputBytes += entry.sourceSize;
  if (command.options.method == WriterMethod::copy &&
      inputBytes + SIGNATURE_HEADER_BYTES >= ARCHIVE_SIZE_LIMIT) {
    return failWith(ARCHIVE_TOO_LARGE);
  }
  TempFileSink sink;
  if (!sink.open(command.archivePath)) return failWith(sink.error());
  ProgressDisplay display;
  command.options.progress = [&display](uint64_t done, uint64_t total) {
    display.update(done, total);
  };
  const bool written = writeArchiveTo(entries, command.options, sink);
  display.finish();
  if (!written) {
    sink.abandon();
    return failWith(!readError.empty() ? readError : sink.error());
  }
  if (sink.size() >= ARCHIVE_SIZE_LIMIT) {
    sink.abandon();
    return failWith(ARCHIVE_TOO_LARGE);
  }
  if (!sink.commit()) return failWith(sink.error());
  return 0;
}

int dispatch(int argc, char** argv) {
  YkwriteCommand command = parseYkwriteCommandLine(argc, argv);
  switch (command.action) {
    case YkwriteCommand::Action::help:
      std::fputs(ykwriteUsage().c_str(), stdout);
      return 0;
    case YkwriteCommand::Action::version:
      std::printf("ykwrite %s\n", YKWRITE_VERSION);
      return 0;
    case YkwriteCommand::Action::usageError:
      std::fprintf(stderr, "ykwrite: %s\n%s", command.error.c_str(), ykwriteUsage().c_str());
      return 1;
    case YkwriteCommand::Action::write:
      break;
  }
  return run(command);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = dispatch(argc, argv);
  return finishStandardOutput("ykwrite") ? status : 1;
}
