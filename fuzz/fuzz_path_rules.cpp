// fuzz_path_rules.cpp: any sequence of stored names and kinds, planned and put on disk as
// yk extract does (directories and files in order, links last, directory times last),
// inside a folder that already holds links leading out of it. Properties: every planned
// path is relative with plain components only, and afterwards the sentinel tree beside
// the folder is entry for entry and byte for byte as it was, and nothing else appeared
// beside the folder.
//
// Input: records separated by 0x00. A record is a kind byte (0 directory, 1 file, 2 link,
// others by their value mod 3), the stored name, and for a link 0x01 and the target.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "restore/path_rules.h"
#include "restore/tree_writer.h"

namespace {

namespace fs = std::filesystem;

struct Record {
  int kind;
  std::string name;
  std::string target;
};

std::vector<Record> parse(const uint8_t* data, size_t size) {
  std::vector<Record> out;
  size_t i = 0;
  while (i < size && out.size() < 64) {
    size_t end = i;
    while (end < size && data[end] != 0) ++end;
    if (end > i) {
      Record r{data[i] % 3, {}, {}};
      const std::string rest(reinterpret_cast<const char*>(data + i + 1), end - i - 1);
      const size_t split = rest.find('\x01');
      r.name = rest.substr(0, split);
      if (split != std::string::npos) r.target = rest.substr(split + 1);
      // Appended rather than assigned: gcc 12 at -O3 misreads assigning a literal to the
      // string just filled by substr as an overlapping copy.
      if (r.target.empty()) r.target.push_back('t');
      out.push_back(r);
    }
    i = end + 1;
  }
  return out;
}

std::map<std::string, std::string> state(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    ::lstat(it->path().c_str(), &st);
    std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      s.append(std::istreambuf_iterator<char>(in), {});
    }
    out[it->path().string()] = s;
  }
  return out;
}

struct Sandbox {
  fs::path top;
  fs::path dir;
  fs::path outside;
  std::map<std::string, std::string> sentinel;

  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "yk-fuzz-paths-XXXXXX").string();
    top = ::mkdtemp(pattern.data());
    dir = top / "dir";
    outside = top / "outside";
    fs::create_directories(outside / "sub");
    std::ofstream(outside / "target") << "sentinel\n";
    std::ofstream(outside / "sub" / "f") << "inner\n";
    sentinel = state(outside);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  // The folder as an attacker left it: links out of it at likely names.
  void reset() {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir))) {
      for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
          fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::create_directory_symlink("../outside", dir / "up");
    fs::create_directory_symlink(outside, dir / "abs");
    fs::create_symlink("../outside/target", dir / "t");
  }
};

bool plainRelative(const char* path) {
  if (path[0] == '/' || path[0] == 0) return false;
  for (const char* p = path; *p != 0;) {
    const char* slash = std::strchr(p, '/');
    const size_t n = slash == nullptr ? std::strlen(p) : static_cast<size_t>(slash - p);
    if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    if (slash == nullptr) break;
    p = slash + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ykdec;
  static Sandbox sandbox;
  sandbox.reset();
  const std::vector<Record> records = parse(data, size);

  std::vector<std::string> paths;
  for (const Record& r : records) {
    std::string out(r.name.size() + 1, '\0');
    const PlannedPath p = planStoredName(r.name.c_str(), out.data());
    out.resize(p.length);
    FUZZ_ASSERT(p.verdict != PATH_OK || plainRelative(out.c_str()), "planned path not plain");
    FUZZ_ASSERT(p.verdict == PATH_OK || out.empty(), "refused name left a path");
    paths.push_back(p.verdict == PATH_OK ? out : std::string());
  }

  static const uint8_t BYTES[] = {'x', '\n'};
  const RestoreAttributes fileAttrs{0644, true, 1, 2};
  const RestoreAttributes dirAttrs{0755, true, 3, 4};
  for (const bool overwrite : {false, true}) {
    HeapAllocator allocator;
    TreeWriter writer(allocator);
    FUZZ_ASSERT(writer.open(sandbox.dir.c_str(), overwrite).status == RESTORE_OK, "open failed");
    for (size_t i = 0; i < records.size(); ++i) {
      if (paths[i].empty()) continue;
      if (records[i].kind == 0) (void)writer.makeDirectory(paths[i].c_str());
      if (records[i].kind == 1) (void)writer.writeFile(paths[i].c_str(), BYTES, sizeof BYTES, fileAttrs);
    }
    for (size_t i = 0; i < records.size(); ++i) {
      if (!paths[i].empty() && records[i].kind == 2)
        (void)writer.makeLink(paths[i].c_str(), records[i].target.c_str(), fileAttrs);
    }
    for (size_t i = records.size(); i-- > 0;) {
      if (!paths[i].empty() && records[i].kind == 0)
        (void)writer.finishDirectory(paths[i].c_str(), dirAttrs);
    }
  }

  FUZZ_ASSERT(state(sandbox.outside) == sandbox.sentinel, "the sentinel tree changed");
  size_t beside = 0;
  for (const auto& e : fs::directory_iterator(sandbox.top)) {
    (void)e;
    ++beside;
  }
  FUZZ_ASSERT(beside == 2, "something appeared beside the folder");
  return 0;
}
