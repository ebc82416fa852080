// child_process.h: runs the YkDec executable in a child process, for the tests that
// need a real file system, process limits or the driver's exact console text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ykdec::test {

struct ChildLimits {
  /// RLIMIT_FSIZE in bytes for the child; 0 leaves it alone. SIGXFSZ is then ignored,
  /// so that a write beyond the limit fails instead of killing the child.
  uint64_t fileSizeLimit = 0;
  /// RLIMIT_AS in bytes for the child; 0 leaves it alone. Sanitizer builds cannot run
  /// under an address-space limit; there the child's sanitizer allocator is told to
  /// return null above this size instead.
  uint64_t addressSpaceLimit = 0;
  /// When set, the child's standard output goes to this file (such as /dev/full) and its
  /// standard error is collected instead.
  std::string standardOutput;
};

struct ChildResult {
  int exitStatus = -1;  // the exit status, or -1 when the child did not exit normally
  std::string output;   // everything written to standard output
  std::string errors;   // everything written to standard error, when standard output is a file
};

/// The YkDec executable of this build, from the YKDEC_BIN_DIR environment variable.
[[nodiscard]] std::filesystem::path ykdecBinary();

/// Runs YkDec with `args` in the directory `cwd` and collects its output.
[[nodiscard]] ChildResult runYkDec(const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd,
                                   const ChildLimits& limits = {});

/// A fresh, empty directory below the system's temporary directory, removed with its
/// contents when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Writes `bytes` to `path`.
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
/// The contents of `path`.
[[nodiscard]] std::vector<uint8_t> readFile(const std::filesystem::path& path);

}  // namespace ykdec::test
