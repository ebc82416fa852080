// input_walk.cpp: the entries of yk create's archive, from the paths it is given.
#include "yk/create/input_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

std::string errorText(int error) { return std::strerror(error); }

/// The name component a root contributes: its last component, none for ".", ".." or "/".
std::string rootName(const std::string& root) {
  std::filesystem::path normal = std::filesystem::path(root).lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  const std::string name = normal.filename().string();
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

const char* specialKind(mode_t mode) {
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a file, directory or symbolic link";
}

/// Reads a regular file in pieces while its block is packed. The writer checks that it
/// delivers exactly the size the walk saw.
class FileReader final : public EntryReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  ptrdiff_t read(uint8_t* buffer, size_t capacity) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      failure = errorText(errno);
      return -1;
    }
  }

 private:
  int fd_;
};

/// Opens the regular file `path` for a FileReader.
std::unique_ptr<EntryReader> openFile(const std::string& path, std::string& failure) {
  // O_NONBLOCK keeps a FIFO that took the file's place from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failure = errno == ENOENT ? "vanished before it was read" : errorText(errno);
    return nullptr;
  }
  auto reader = std::make_unique<FileReader>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    failure = "is no longer a regular file";
    return nullptr;
  }
  return reader;
}

class Walker {
 public:
  Walker(const WalkOptions& options, Diagnostics& diagnostics)
      : options_(options), diagnostics_(diagnostics) {}

  void addRoot(const InputPath& input) {
    const std::string path = joinPath(input.directory, input.path);
    const std::string name = rootName(input.path);
    struct stat info {};
    if (!statPath(path, info)) return;
    if (!isValidUtf8(name)) {
      diagnostics_.skip(path, "its name is not valid UTF-8");
      return;
    }
    if (!name.empty() && isExcluded(name, options_.excludes)) return;
    if (name.empty() && !S_ISDIR(info.st_mode)) {
      diagnostics_.skip(path, "has no name to store");
      return;
    }
    addNode(path, name, info);
  }

  WalkResult finish() {
    WalkResult result;
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const WriterEntry& a, const WriterEntry& b) { return a.name < b.name; });
    result.entries = std::move(entries_);
    return result;
  }

 private:
  /// lstat, or stat under --dereference; a failure is reported as a skip.
  bool statPath(const std::string& path, struct stat& info) {
    if (options_.dereference) {
      if (::stat(path.c_str(), &info) == 0) return true;
      const int error = errno;
      struct stat link {};
      if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        diagnostics_.skip(path, "dangling symbolic link");
      } else {
        diagnostics_.skip(path, errorText(error));
      }
      return false;
    }
    if (::lstat(path.c_str(), &info) == 0) return true;
    diagnostics_.skip(path, errorText(errno));
    return false;
  }

  /// False, with a message, when an earlier input already took `name`.
  bool claim(const std::string& path, const std::string& name) {
    if (names_.insert(name).second) return true;
    diagnostics_.skip(path, "an earlier input has the same stored name " + displayPath(name));
    return false;
  }

  WriterEntry entryFor(const std::string& name, const struct stat& info) const {
    WriterEntry entry;
    entry.name = name;
    if (options_.metadata) {
      entry.mtime = EntryTime{static_cast<int64_t>(info.st_mtim.tv_sec),
                              static_cast<uint32_t>(info.st_mtim.tv_nsec)};
      entry.mode = static_cast<uint32_t>(info.st_mode & 07777);
    }
    return entry;
  }

  void addNode(const std::string& path, const std::string& name, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
      addDirectory(path, name, info);
    } else if (S_ISREG(info.st_mode)) {
      addFile(path, name, info);
    } else if (S_ISLNK(info.st_mode)) {
      addLink(path, name, info);
    } else {
      diagnostics_.skip(path, specialKind(info.st_mode));
    }
  }

  void addFile(const std::string& path, const std::string& name, const struct stat& info) {
    const auto size = static_cast<uint64_t>(info.st_size);
    if (::access(path.c_str(), R_OK) != 0) {
      diagnostics_.skip(path, errorText(errno));
      return;
    }
    if (!claim(path, name)) return;
    WriterEntry entry = entryFor(name, info);
    entry.sourceSize = size;
    entry.origin = path;
    entry.open = [path](std::string& failure) { return openFile(path, failure); };
    entries_.push_back(std::move(entry));
  }

  void addLink(const std::string& path, const std::string& name, const struct stat& info) {
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) {
        diagnostics_.skip(path, errorText(errno));
        return;
      }
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // it grew since lstat
    }
    if (target.empty()) {
      diagnostics_.skip(path, "symbolic link without a target");
      return;
    }
    if (!claim(path, name)) return;
    WriterEntry entry = entryFor(name, info);
    // Without metadata the link is a small file that holds its target, which is also what a
    // reader without the metadata properties makes of a stored link.
    entry.isLink = options_.metadata;
    entry.data.assign(target.begin(), target.end());
    entries_.push_back(std::move(entry));
  }

  void addDirectory(const std::string& path, const std::string& name, const struct stat& info) {
    const FileId id{info.st_dev, info.st_ino};
    if (std::find(openDirectories_.begin(), openDirectories_.end(), id) != openDirectories_.end()) {
      diagnostics_.skip(path, "a symbolic link leads back into a directory above it");
      return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) {
      diagnostics_.skip(path, "cannot list it: " + errorText(errno));
      return;
    }
    if (!name.empty()) {
      if (!claim(path, name)) return;
      WriterEntry entry = entryFor(name, info);
      entry.isDir = true;
      entries_.push_back(std::move(entry));
    }
    std::vector<std::string> children;
    errno = 0;
    while (const dirent* child = ::readdir(dir.get())) {
      const std::string_view childName = child->d_name;
      if (childName != "." && childName != "..") children.emplace_back(childName);
      errno = 0;
    }
    if (errno != 0) diagnostics_.skip(path, "cannot list all of it: " + errorText(errno));
    std::sort(children.begin(), children.end());
    openDirectories_.push_back(id);
    for (const std::string& childName : children) {
      const std::string childPath = joinPath(path, childName);
      const std::string stored = name.empty() ? childName : name + "/" + childName;
      if (!isValidUtf8(childName)) {
        diagnostics_.skip(childPath, "its name is not valid UTF-8");
        continue;
      }
      if (isExcluded(stored, options_.excludes)) continue;
      struct stat childInfo {};
      if (!statPath(childPath, childInfo)) continue;
      // The archive being replaced is left out of the walk without a word.
      if (options_.archive && FileId{childInfo.st_dev, childInfo.st_ino} == *options_.archive &&
          !S_ISDIR(childInfo.st_mode)) {
        continue;
      }
      addNode(childPath, stored, childInfo);
    }
    openDirectories_.pop_back();
  }

  const WalkOptions& options_;
  Diagnostics& diagnostics_;
  std::vector<WriterEntry> entries_;
  std::unordered_set<std::string> names_;
  std::vector<FileId> openDirectories_;  // the directories being walked, for link loops
};

}  // namespace

bool isExcluded(const std::string& storedName, const std::vector<std::string>& globs) {
  for (const std::string& glob : globs) {
    if (::fnmatch(glob.c_str(), storedName.c_str(), 0) == 0) return true;
    size_t start = 0;
    while (start <= storedName.size()) {
      const size_t slash = std::min(storedName.find('/', start), storedName.size());
      const std::string component = storedName.substr(start, slash - start);
      if (::fnmatch(glob.c_str(), component.c_str(), 0) == 0) return true;
      start = slash + 1;
    }
  }
  return false;
}

WalkResult walkInputs(const std::vector<InputPath>& inputs, const WalkOptions& options,
                      Diagnostics& diagnostics) {
  // Every root is checked against the archive before anything else is said or done.
  if (options.archive) {
    for (const InputPath& input : inputs) {
      const std::string path = joinPath(input.directory, input.path);
      struct stat info {};
      const int rc = options.dereference ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
      if (rc == 0 && FileId{info.st_dev, info.st_ino} == *options.archive) {
        WalkResult result;
        result.fatal = displayPath(path) + ": is the archive being written";
        return result;
      }
    }
  }
  Walker walker(options, diagnostics);
  for (const InputPath& input : inputs) {
    walker.addRoot(input);
  }
  return walker.finish();
}

}  // namespace ykdec::tools::yk
