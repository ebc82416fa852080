// scratch_dir.h: a fresh directory for one test, and small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ykdec::test {

/// Creates a new empty directory below the system's temporary directory, named after
/// `prefix`; throws when that fails.
[[nodiscard]] std::filesystem::path makeScratchDirectory(const std::string& prefix);

/// Writes `bytes` to `path`, creating its parent directories; throws when that fails.
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
/// The contents of `path`; empty when it cannot be read.
[[nodiscard]] std::vector<uint8_t> readFile(const std::filesystem::path& path);
[[nodiscard]] std::string readText(const std::filesystem::path& path);
/// Names of the entries of `dir`, sorted; empty when it cannot be read.
[[nodiscard]] std::vector<std::string> listDirectory(const std::filesystem::path& dir);

/// A fresh, empty directory, removed with everything in it when the object goes (also
/// below directories that a test made read-only).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "ykdec-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    writeFile(path_ / name, bytes);
  }
  void write(const std::string& name, const std::string& bytes) const {
    writeFile(path_ / name, bytes);
  }
  [[nodiscard]] std::vector<uint8_t> read(const std::string& name) const {
    return readFile(path_ / name);
  }
  /// True when `name` exists, a symbolic link (even a dangling one) included.
  [[nodiscard]] bool exists(const std::string& name) const;
  /// Names of the entries of `sub` ("" for the directory itself), sorted.
  [[nodiscard]] std::vector<std::string> list(const std::string& sub = "") const {
    return listDirectory(path_ / sub);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ykdec::test
