// peak_rss.cpp: runs one command and reports its wall time, CPU time and
// peak resident size.
//
// Usage: peak_rss REPORT_FILE COMMAND [ARG...]
//
// The command inherits standard input, output and error, so the caller
// redirects them as it would for the command itself. When it ends, one line
// "wall_ns=N user_ns=N sys_ns=N maxrss_kib=N status=N" is written to
// REPORT_FILE ("-" for standard error). The peak resident size is the
// ru_maxrss that wait4 returns for the child alone, so the helper's own
// memory is not counted. The exit status is the command's (128 + signal when
// it was killed, 127 when it could not be started). bench/run uses this in
// place of /usr/bin/time, which a fresh machine may lack, and because it
// gives integer nanoseconds that a shell can do arithmetic on.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int64_t toNanoseconds(const timeval& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_usec) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss REPORT_FILE COMMAND [ARG...]\n");
    return 2;
  }
  const char* reportPath = argv[1];

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "peak_rss: fork failed: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "peak_rss: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }

  int status = 0;
  rusage usage{};
  pid_t waited;
  do {
    waited = wait4(child, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  const auto end = std::chrono::steady_clock::now();
  if (waited < 0) {
    std::fprintf(stderr, "peak_rss: wait4 failed: %s\n", std::strerror(errno));
    return 2;
  }

  int exitStatus = 0;
  if (WIFEXITED(status)) {
    exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exitStatus = 128 + WTERMSIG(status);
  }

  const int64_t wallNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  FILE* report = std::strcmp(reportPath, "-") == 0 ? stderr : std::fopen(reportPath, "w");
  if (report == nullptr) {
    std::fprintf(stderr, "peak_rss: cannot write %s: %s\n", reportPath, std::strerror(errno));
    return 2;
  }
  // ru_maxrss is in KiB on Linux.
  std::fprintf(report, "wall_ns=%lld user_ns=%lld sys_ns=%lld maxrss_kib=%ld status=%d\n",
               static_cast<long long>(wallNs), static_cast<long long>(toNanoseconds(usage.ru_utime)),
               static_cast<long long>(toNanoseconds(usage.ru_stime)), usage.ru_maxrss, exitStatus);
  if (report != stderr) std::fclose(report);
  return exitStatus;
}
