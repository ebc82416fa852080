// terminal_run.cpp: a child process on a pseudo-terminal of its own.
#include "terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "support/child_process.h"

namespace ykdec::test {

TerminalRun::TerminalRun(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd) {
  // O_NOCTTY keeps this terminal from becoming the test process's own, and O_CLOEXEC keeps the
  // master out of the program that is run.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string slave = ::ptsname(master_);
  const std::string path = builtProgram(program).string();
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must not grow or change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child: a session of its own, whose controlling terminal is the slave.
    ::setsid();
    // Opened after setsid and without O_NOCTTY, so that on Linux the slave becomes the new
    // session's controlling terminal.
    const int tty = ::open(slave.c_str(), O_RDWR);
    const int none = ::open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stdio buffers that fork copied from the test process.
    if (tty < 0 || none < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(none, STDIN_FILENO);
    ::dup2(tty, STDOUT_FILENO);
    ::dup2(tty, STDERR_FILENO);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
}

TerminalRun::~TerminalRun() {
  // finish() sets pid_ to -1 once it has reaped the child, so a number the system may have reused
  // is not killed here.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool TerminalRun::readSome(std::chrono::milliseconds timeout) {
  pollfd poll{master_, POLLIN, 0};
  const int ready = ::poll(&poll, 1, static_cast<int>(timeout.count()));
  // A timeout counts as true, since the output may go on; only a poll error is false here.
  if (ready <= 0) return ready == 0;
  char buffer[4096];
  const ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got <= 0) return false;  // EIO: every copy of the slave is closed
  screen_.append(buffer, static_cast<size_t>(got));
  return true;
}

bool TerminalRun::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Searches everything shown since the start, so text that came before this call matches at once.
  while (screen_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return screen_.find(text) != std::string::npos;
  }
  return true;
}

void TerminalRun::signal(int number) const { ::kill(pid_, number); }

int TerminalRun::finish() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Draining comes before waitpid because a program blocks when its terminal's buffer is full and
  // would then never exit. A silent second does not end the loop.
  while (std::chrono::steady_clock::now() < end && readSome(std::chrono::milliseconds(1000))) {
  }
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  if (WIFSIGNALED(status)) {
    signal_ = WTERMSIG(status);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ykdec::test
