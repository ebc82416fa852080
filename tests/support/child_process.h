// child_process.h: runs a program of this build as a child process, for the tests that
// need a real file system, process limits or a program's exact console text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ykdec::test {

struct ChildOptions {
  /// RLIMIT_FSIZE in bytes for the child; 0 leaves it alone. SIGXFSZ is then ignored, so
  /// that a write beyond the limit fails instead of killing the child.
  uint64_t fileSizeLimit = 0;
  /// RLIMIT_AS in bytes for the child; 0 leaves it alone. Sanitizer builds cannot run
  /// under an address-space limit; there the child's sanitizer allocator is told to
  /// return null above this size instead.
  uint64_t addressSpaceLimit = 0;
  /// Seconds of real time after which the child is sent SIGALRM (its default action
  /// ends the child); 0 sets no limit. A child that blocks then fails its test with
  /// that signal instead of hanging it.
  unsigned timeLimitSeconds = 0;
  /// What the child reads on standard input.
  std::string input;
  /// When set, the child's standard output goes to this file (such as /dev/full)
  /// instead of being collected.
  std::string standardOutput;
};

struct ChildResult {
  int exitStatus = -1;  // the exit status, or -1 when the child did not exit normally
  int signal = 0;       // the signal that ended the child, if one did
  std::string output;   // everything written to standard output
  std::string errors;   // everything written to standard error
};

/// The program `name` of this build, in the YKDEC_BIN_DIR directory.
[[nodiscard]] std::filesystem::path builtProgram(const std::string& name);

/// One child: started by the constructor, collected by wait(). Its output goes to files
/// in a private directory, so that it never blocks on a full pipe.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  /// True while the child has not ended; does not block.
  [[nodiscard]] bool running();
  /// Waits for the child to end and returns what it printed; once only.
  ChildResult wait();

 private:
  std::filesystem::path captureDir_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  bool waited_ = false;
  bool collectOutput_ = true;
};

/// Runs `program` with `args` in `cwd` to its end.
ChildResult runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const ChildOptions& options = {});

/// Runs this build's YkDec with `args` in `cwd` to its end.
inline ChildResult runYkDec(const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, const ChildOptions& options = {}) {
  return runChild(builtProgram("YkDec"), args, cwd, options);
}

}  // namespace ykdec::test
