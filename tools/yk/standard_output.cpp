// standard_output.cpp: a failed write to standard output is a failed run.
#include "yk/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ykdec::tools::yk {

bool finishStandardOutput() {
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (flushed && std::ferror(stdout) == 0) return true;
  std::fprintf(stderr, "yk: can not write standard output: %s\n",
               std::strerror(reason != 0 ? reason : EIO));
  return false;
}

}  // namespace ykdec::tools::yk
