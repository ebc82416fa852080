// scratch_dir.cpp: temporary directories and whole-file reads and writes.
#include "support/scratch_dir.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ykdec::test {

namespace fs = std::filesystem;

fs::path makeScratchDirectory(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so the string must be writable and afterwards
  // holds the real name.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // A bare file name has no parent, and there is then nothing to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("can not write " + path.string());
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A failed open makes both iterators equal at once, which gives an empty result.
std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> listDirectory(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  // The error-code overloads keep a missing or unreadable directory from throwing; an error while
  // advancing ends the loop with the names found so far.
  for (auto it = fs::directory_iterator(dir, ignored); !ignored && it != fs::directory_iterator();
       it.increment(ignored))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified, so sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

ScratchDir::ScratchDir(const std::string& prefix) : path_(makeScratchDirectory(prefix)) {}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Every directory below writable again, so that nothing stays behind.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // The iterator yields a directory before it descends into it on the next increment, so access
  // granted in the loop body comes in time for opening that directory.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, and so does permissions; without the symlink test, a link could
    // change the mode of a directory outside this tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  ignored.clear();
  fs::remove_all(path_, ignored);
}

bool ScratchDir::exists(const std::string& name) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling one counts as existing.
  return fs::exists(fs::symlink_status(path_ / name, ignored));
}

}  // namespace ykdec::test
