// yk_run.cpp: ToolDir's processes, through the shared child-process runner.
#include "yk_run.h"

namespace ykdec::test {

pid_t ToolDir::spawn(const std::string& program, const std::vector<std::string>& args,
                     const RunLimits& limits) const {
  ChildOptions options;
  options.fileSizeLimit = limits.fileSize;
  options.addressSpaceLimit = limits.addressSpace;
  options.input = limits.input;
  auto child = std::make_unique<ChildProcess>(builtProgram(program), args, path(), options);
  // The pid is read before the move, which leaves child empty. The map then owns the process until
  // wait is called for that pid.
  const pid_t pid = child->pid();
  children_[pid] = std::move(child);
  return pid;
}

ToolRun ToolDir::wait(pid_t pid) const {
  ToolRun run;
  const auto it = children_.find(pid);
  // An unknown pid, or one already waited for, gives a default ToolRun.
  if (it == children_.end()) return run;
  const ChildResult result = it->second->wait();
  // Erasing destroys the ChildProcess, so its result is copied out first.
  children_.erase(it);
  run.status = result.exitStatus;
  run.signal = result.signal;
  run.out = result.output;
  run.err = result.errors;
  return run;
}

}  // namespace ykdec::test
