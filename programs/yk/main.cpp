// main.cpp: yk, the everyday tool for Yk archives: "yk <command> [options] ...".
//
// No exception leaves main: running out of memory, or any other failure a command could
// not handle itself, ends the run with a message and status 2, and the objects that own
// temporary files remove them while the stack unwinds.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "yk/cli/standard_output.h"
#include "yk/command.h"
#include "yk/cli/messages.h"

namespace {

using namespace ykdec::tools::yk;

void printUsage(std::FILE* out) {
  std::fputs("Usage: yk COMMAND [options] ...\n"
             "The tool for Yk archives.\n"
             "\n"
             "Commands:\n",
             out);
  for (const Command& command : commands()) {
    std::fprintf(out, "  %-10s %s\n", command.name, command.summary);
  }
  std::fputs("\n"
             "  yk COMMAND --help   the options of one command\n"
             "  yk --version        the version\n"
             "\n"
             "Exit status: 0 all done, 1 done but something skipped, 2 usage or fatal error.\n",
             out);
}

int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) {
    printUsage(stderr);
    return EXIT_FAILED;
  }
  const std::string_view first = args[0];
  if (first == "--help" || first == "-h") {
    printUsage(stdout);
    return EXIT_DONE;
  }
  if (first == "--version" || first == "-V") {
    std::printf("yk %s\n", YK_VERSION);
    return EXIT_DONE;
  }
  for (const Command& command : commands()) {
    if (first == command.name) return command.run({args.begin() + 1, args.end()});
  }
  if (!first.empty() && first[0] == '-')
    return usageError("", fillText(text::UNKNOWN_OPTION, {std::string(first)}));
  return usageError("", fillText(text::UNKNOWN_COMMAND, {displayPath(first)}));
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Block inputs, packed streams and encoder tables of megabytes come and go
  // with every block. With the allocator's adaptive threshold, the first
  // such free moves later ones into the heap, where they stay resident:
  // peaks of one and the same run varied by 20 MiB. A fixed threshold maps
  // and unmaps each of them.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  int status = EXIT_FAILED;
  try {
    status = dispatch(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    printMessage(text::OUT_OF_MEMORY);
    status = EXIT_FAILED;
  } catch (const std::exception& e) {
    printMessage(fillText(text::FATAL_ERROR, {e.what()}));
    status = EXIT_FAILED;
  }
  if (!ykdec::tools::finishStandardOutput("yk") && status == EXIT_DONE) status = EXIT_FAILED;
  return status;
}
