// standard_output.cpp: a failed write to standard output is a failed run.
#include "yk/cli/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "yk/cli/messages.h"

namespace ykdec::tools {

bool finishStandardOutput(const char* program) {
  // A write that failed earlier left the stream's error flag set; the final
  // flush can fail on its own. errno holds the reason of the last failure.
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (flushed && std::ferror(stdout) == 0) return true;
  const std::string message =
      std::string(yk::text::CANNOT_WRITE_STDOUT) + ": " + std::strerror(reason != 0 ? reason : EIO);
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return false;
}

}  // namespace ykdec::tools
