// process_limits.cpp: asks a forked child to set the limit and read it back.
#include "support/process_limits.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ykdec::test {

bool addressSpaceLimitApplies(uint64_t bytes) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const rlim_t value = static_cast<rlim_t>(bytes);  // rlim_t is 32 bits on i386
    const rlimit lim{value, value};
    rlimit now{};
    const bool applied = setrlimit(RLIMIT_AS, &lim) == 0 && getrlimit(RLIMIT_AS, &now) == 0 &&
                         now.rlim_cur == value;
    _exit(applied ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ykdec::test
