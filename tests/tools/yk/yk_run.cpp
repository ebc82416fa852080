// yk_run.cpp: the built yk and YkDec run as processes in a fresh directory of their own.
#include "yk_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ykdec::test {

namespace fs = std::filesystem;

// Runs a built program as a child process in a scratch directory, with its standard streams in
// sibling files named after that directory plus .in, .out and .err. spawn writes the input and
// forks, wait reaps the child and reads both outputs back, and the destructor removes everything.
// The three names are fixed for each directory, so one run must be waited for before the next is
// spawned.
fs::path builtProgram(const std::string& name) {
  const char* bin = std::getenv("YKDEC_BIN_DIR");
  return fs::path(bin != nullptr ? bin : ".") / name;
}

ToolDir::ToolDir() {
  std::string pattern = (fs::temp_directory_path() / "yk-test-XXXXXX").string();
  // mkdtemp replaces the X characters inside pattern itself, hence the writable string.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ToolDir::~ToolDir() {
  std::error_code ignored;
  // Make every directory below writable again, so that nothing stays behind.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // is_directory follows links, so without the symlink test the permissions of a link's target
    // outside the tree would change.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      // A directory is visited before its contents, so the added owner bits are in place when the
      // next increment descends.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
  fs::remove(path_.string() + ".out", ignored);
  fs::remove(path_.string() + ".err", ignored);
  fs::remove(path_.string() + ".in", ignored);
}

pid_t ToolDir::spawn(const std::string& program, const std::vector<std::string>& args,
                     const RunLimits& limits) const {
  const std::string exe = builtProgram(program).string();
  const std::string inFile = path_.string() + ".in";
  std::ofstream(inFile, std::ios::binary) << limits.input;
  const std::string outFile = path_.string() + ".out";
  const std::string errFile = path_.string() + ".err";
  const pid_t pid = ::fork();
  // The parent leaves here, also with -1 when fork failed; the rest runs in the child.
  if (pid != 0) return pid;
  const int in = ::open(inFile.c_str(), O_RDONLY);
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0 || ::chdir(path_.c_str()) != 0) {
    ::_exit(127);
  }
  // Zero means no limit. Exit status 126 tells a refused limit from 127, used for failed
  // redirection, chdir or exec.
  if (limits.fileSize != 0) {
    const rlimit lim{limits.fileSize, limits.fileSize};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
  }
  if (limits.addressSpace != 0) {
    const rlimit lim{limits.addressSpace, limits.addressSpace};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(126);
  }
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  ::_exit(127);
}

ToolRun ToolDir::wait(pid_t pid) const {
  int status = 0;
  ToolRun run;
  // The -1 of a failed fork must not reach waitpid, where it would mean any child.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  auto slurp = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  run.out = slurp(path_.string() + ".out");
  run.err = slurp(path_.string() + ".err");
  return run;
}

void ToolDir::write(const std::string& name, const std::string& bytes) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string ToolDir::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> ToolDir::list(const std::string& sub) const {
  std::vector<std::string> names;
  std::error_code ignored;
  // When sub cannot be opened, the loop has nothing to visit and the list is empty.
  for (const auto& e : fs::directory_iterator(path_ / sub, ignored)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ykdec::test
