// child_process.cpp: fork/exec with standard input, output and error on files.
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/sanitizers.h"
#include "support/scratch_dir.h"

namespace ykdec::test {

namespace fs = std::filesystem;

namespace {

#if defined(YKDEC_TEST_ASAN)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Built in the parent before fork, because joining paths may allocate, which the child must not
// do; there it only calls c_str().
struct ChildFiles {
  std::string input;
  std::string output;
  std::string errors;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const std::vector<char*>& argv, const char* cwd,
                            const ChildFiles& files, const ChildOptions& options) {
  // The files are opened before chdir, so a relative standardOutput is resolved from the parent's
  // working directory, not from `cwd`.
  const int in = open(files.input.c_str(), O_RDONLY);
  const int out = open(files.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(files.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Exit status 126 means that this set-up failed; 127 below means that execv itself did.
  if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 ||
      dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 || chdir(cwd) != 0)
    _exit(126);
  close(in);
  close(out);
  close(err);
  if (options.fileSizeLimit != 0) {
    // An ignored signal stays ignored across execv, whereas a handler would be reset.
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t value = static_cast<rlim_t>(options.fileSizeLimit);  // rlim_t is 32 bits on i386
    const rlimit lim{value, value};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
  }
  // A sanitized build skips this, as the constructor has put the limit into ASAN_OPTIONS instead.
  if (options.addressSpaceLimit != 0 && !SANITIZED) {
    const rlim_t value = static_cast<rlim_t>(options.addressSpaceLimit);  // rlim_t is 32 bits on i386
    const rlimit lim{value, value};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
  }
  if (options.timeLimitSeconds != 0) {
    // A pending alarm survives exec; the signal must not be ignored or blocked there.
    signal(SIGALRM, SIG_DFL);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    alarm(options.timeLimitSeconds);
  }
  // Runs after chdir and without a PATH search, so a relative program path is looked up from
  // `cwd`.
  execv(argv[0], argv.data());
  _exit(127);
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Does not check that the program exists; a missing one shows up as exit status 127 of the child.
fs::path builtProgram(const std::string& name) {
  const char* dir = std::getenv("YKDEC_BIN_DIR");
  if (dir == nullptr) throw std::runtime_error("YKDEC_BIN_DIR is not set");
  return fs::path(dir) / name;
}

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& args,
                           const fs::path& cwd, const ChildOptions& options)
    : captureDir_(makeScratchDirectory("ykdec-child")),
      collectOutput_(options.standardOutput.empty()) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers refer to the strings in `words`, which must stay unchanged until after fork;
  // execv needs the closing null.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string cwdText = cwd.string();
  const ChildFiles files{(captureDir_ / "in").string(),
                         collectOutput_ ? (captureDir_ / "out").string() : options.standardOutput,
                         (captureDir_ / "err").string()};
  // Written whole before fork, so the child meets end of file after the input, at once when it is
  // empty.
  writeFile(files.input, std::vector<uint8_t>(options.input.begin(), options.input.end()));

  const bool sanitizerLimit = options.addressSpaceLimit != 0 && SANITIZED;
  const char* oldOptions = std::getenv("ASAN_OPTIONS");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string savedOptions = oldOptions != nullptr ? oldOptions : "";
  if (sanitizerLimit) {
    // The sanitizer's allocator refuses what the address-space limit would refuse.
    const std::string limited = savedOptions + (savedOptions.empty() ? "" : ":") +
                                "allocator_may_return_null=1:max_allocation_size_mb=" +
                                std::to_string(options.addressSpaceLimit >> 20);
    // Set in the parent, since execv passes on the environment that fork copied. With "a=1"
    // already set and a limit of 67108864 bytes, the value is
    // "a=1:allocator_may_return_null=1:max_allocation_size_mb=64".
    setenv("ASAN_OPTIONS", limited.c_str(), 1);
  }
  pid_ = fork();
  if (pid_ == 0) execChild(argv, cwdText.c_str(), files, options);
  // Only the parent gets here, as execChild does not return. Restoring comes before the fork
  // check, so a failed fork restores too, and a variable that was unset is unset again rather than
  // left empty.
  if (sanitizerLimit) {
    if (oldOptions != nullptr)
      setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

// Waits for a child that still runs rather than killing it. The error_code overload keeps a failed
// removal from throwing out of the destructor.
ChildProcess::~ChildProcess() {
  if (!waited_) wait();
  std::error_code ignored;
  fs::remove_all(captureDir_, ignored);
}

bool ChildProcess::running() {
  // Once reaped, the pid may belong to another process, so it is not waited for again; status_
  // keeps the result for wait().
  if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

ChildResult ChildProcess::wait() {
  ChildResult result;
  if (waited_) return result;
  waited_ = true;
  if (!reaped_ && waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
  if (reaped_) {
    if (WIFEXITED(status_)) result.exitStatus = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  }
  if (collectOutput_) result.output = slurp(captureDir_ / "out");
  result.errors = slurp(captureDir_ / "err");
  return result;
}

ChildResult runChild(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& cwd, const ChildOptions& options) {
  // The temporary lives until the result is made, so the captures are read before its destructor
  // removes them.
  return ChildProcess(program, args, cwd, options).wait();
}

}  // namespace ykdec::test
