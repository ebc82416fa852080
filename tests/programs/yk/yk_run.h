// yk_run.h: the built yk and YkDec run as processes in a fresh directory of their own,
// for the tests of yk's commands; a thin layer over tests/support's runner and scratch
// directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace ykdec::test {

struct ToolRun {
  int status = -1;  // the exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

struct RunLimits {
  uint64_t fileSize = 0;      // RLIMIT_FSIZE in bytes; 0 leaves it alone
  uint64_t addressSpace = 0;  // RLIMIT_AS in bytes; 0 leaves it alone
  std::string input;          // what the process reads on standard input
};

class ToolDir {
 public:
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  /// Starts `program` with `args` in this directory.
  [[nodiscard]] pid_t spawn(const std::string& program, const std::vector<std::string>& args,
                            const RunLimits& limits = {}) const;
  /// Waits for a process from spawn() and collects what it printed.
  ToolRun wait(pid_t pid) const;
  ToolRun run(const std::string& program, const std::vector<std::string>& args,
              const RunLimits& limits = {}) const {
    return wait(spawn(program, args, limits));
  }
  ToolRun yk(const std::vector<std::string>& args, const RunLimits& limits = {}) const {
    return run("yk", args, limits);
  }

  void write(const std::string& name, const std::string& bytes) const { dir_.write(name, bytes); }
  [[nodiscard]] std::string read(const std::string& name) const { return readText(dir_ / name); }
  /// Names directly in `sub` ("" for this directory), sorted.
  [[nodiscard]] std::vector<std::string> list(const std::string& sub = "") const {
    return dir_.list(sub);
  }

 private:
  ScratchDir dir_{"yk-test"};
  mutable std::map<pid_t, std::unique_ptr<ChildProcess>> children_;
};

}  // namespace ykdec::test
