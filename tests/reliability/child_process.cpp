// child_process.cpp: fork/exec of YkDec with a pipe on its standard output.
#include "child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ykdec::test {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. The query sits in a
// nested #if because a preprocessor without __has_feature could not parse it in the same
// condition.
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const std::vector<char*>& argv, const char* cwd, int outFd,
                            const ChildLimits& limits) {
  // The directory changes first, so a relative standardOutput is resolved below cwd. Status 126
  // marks a setup step that failed and 127 an execv that did, so a test can tell which stage went
  // wrong.
  if (chdir(cwd) != 0) _exit(126);
  if (limits.standardOutput.empty()) {
    if (dup2(outFd, STDOUT_FILENO) < 0) _exit(126);
  } else {
    const int file = open(limits.standardOutput.c_str(), O_WRONLY);
    if (file < 0 || dup2(file, STDOUT_FILENO) < 0 || dup2(outFd, STDERR_FILENO) < 0) _exit(126);
    close(file);
  }
  close(outFd);
  if (limits.fileSizeLimit != 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limits.fileSizeLimit, limits.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
  }
  if (limits.addressSpaceLimit != 0 && !SANITIZED) {
    const rlimit lim{limits.addressSpaceLimit, limits.addressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
  }
  execv(argv[0], argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied from
  // the parent, which would otherwise be run and written twice.
  _exit(127);
}

}  // namespace

std::filesystem::path ykdecBinary() {
  const char* dir = std::getenv("YKDEC_BIN_DIR");
  if (dir == nullptr) throw std::runtime_error("YKDEC_BIN_DIR is not set");
  return std::filesystem::path(dir) / "YkDec";
}

ChildResult runYkDec(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const ChildLimits& limits) {
  std::vector<std::string> words{ykdecBinary().string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change or go out of scope before the
  // fork. This and cwdText are built in the parent because allocating in the child is not
  // async-signal-safe.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string cwdText = cwd.string();

  const bool sanitizerLimit = limits.addressSpaceLimit != 0 && SANITIZED;
  const char* oldOptions = std::getenv("ASAN_OPTIONS");
  const std::string savedOptions = oldOptions != nullptr ? oldOptions : "";
  // The environment is changed in the parent, before the fork, so that the child inherits it
  // without calling setenv itself. A limit of 1 GiB, 1 << 30, shifted right by 20 gives
  // max_allocation_size_mb=1024.
  if (sanitizerLimit) {
    // The sanitizer's allocator refuses what the address-space limit would refuse.
    const std::string options = savedOptions + (savedOptions.empty() ? "" : ":") +
                                "allocator_may_return_null=1:max_allocation_size_mb=" +
                                std::to_string(limits.addressSpaceLimit >> 20);
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    execChild(argv, cwdText.c_str(), fds[1], limits);
  }
  // The child has its own copy of the environment by now, so the parent's is put back; a variable
  // that was not set before is removed rather than left empty.
  if (sanitizerLimit) {
    if (oldOptions != nullptr)
      setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }
  // While the parent still held a write end, read would never return 0 and the loop below would
  // not end.
  close(fds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  std::string& collected = limits.standardOutput.empty() ? result.output : result.errors;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) collected.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // block on its write and never exit. A child ended by a signal leaves exitStatus at -1.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ykdec-rel-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Given an error_code, remove_all reports a failure there instead of throwing, which a
  // destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("can not write " + path.string());
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ykdec::test
