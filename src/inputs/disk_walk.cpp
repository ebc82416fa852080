// disk_walk.cpp: archive entries from files, directories and symbolic links on disk.
#include "inputs/disk_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "inputs/stored_name.h"

namespace ykdec::inputs {
namespace {

using tools::EntryTime;
using tools::WriterEntry;

std::string errorText(int error) { return std::strerror(error); }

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

/// Reads exactly `size` bytes of the regular file `path` and makes sure it ends there.
bool readWhole(const std::string& path, uint64_t size, std::vector<uint8_t>& out,
               const SkipReporter& report) {
  // O_NONBLOCK keeps a FIFO that took the file's place from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    report(path, errno == ENOENT ? "vanished before it was read" : errorText(errno));
    return false;
  }
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    report(path, "is no longer a regular file");
    return false;
  }
  const size_t start = out.size();
  out.resize(start + size);
  uint64_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out.data() + start + got, static_cast<size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      report(path, errorText(errno));
      return false;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  char extra = 0;
  if (got != size || ::read(fd, &extra, 1) != 0) {
    report(path, "changed its size while it was being read");
    return false;
  }
  return true;
}

/// lstat, or stat when following links; the failure's reason otherwise.
std::optional<std::string> statPath(const std::string& path, bool dereference, struct stat& info) {
  if (dereference) {
    if (::stat(path.c_str(), &info) == 0) return std::nullopt;
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return "dangling symbolic link";
    }
    return errorText(error);
  }
  if (::lstat(path.c_str(), &info) == 0) return std::nullopt;
  return errorText(errno);
}

WriterEntry entryFor(const std::string& name, const struct stat& info, bool metadata) {
  WriterEntry entry;
  entry.name = name;
  if (metadata) {
    entry.mtime = EntryTime{static_cast<int64_t>(info.st_mtim.tv_sec),
                            static_cast<uint32_t>(info.st_mtim.tv_nsec)};
    entry.mode = static_cast<uint32_t>(info.st_mode & 07777);
  }
  return entry;
}

/// The entry of a file or link described by `info`, or why it cannot be stored.
std::optional<NodeRefusal> leafEntry(const std::string& path, const std::string& name,
                                     const struct stat& info, const DiskWalkOptions& options,
                                     const SkipReporter& onSourceFailure, WriterEntry& entry) {
  if (S_ISREG(info.st_mode)) {
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size >= FILE_SIZE_LIMIT) {
      return NodeRefusal{"4 GiB or larger, beyond what an archive can hold", true};
    }
    if (::access(path.c_str(), R_OK) != 0) return NodeRefusal{errorText(errno)};
    entry = entryFor(name, info, options.metadata);
    entry.sourceSize = size;
    entry.source = [path, size, onSourceFailure](std::vector<uint8_t>& out) {
      return readWhole(path, size, out, onSourceFailure);
    };
    return std::nullopt;
  }
  if (S_ISLNK(info.st_mode)) {
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return NodeRefusal{errorText(errno)};
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // it grew since lstat
    }
    if (target.empty()) return NodeRefusal{"symbolic link without a target"};
    entry = entryFor(name, info, options.metadata);
    // Without metadata the link is a small file that holds its target, which is also what a
    // reader without the metadata properties makes of a stored link.
    entry.isLink = options.metadata;
    entry.data.assign(target.begin(), target.end());
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) {
    entry = entryFor(name, info, options.metadata);
    entry.isDir = true;
    return std::nullopt;
  }
  return NodeRefusal{specialKind(info.st_mode)};
}

class Walker {
 public:
  Walker(const DiskWalkOptions& options, const NameClaim& claim, const SkipReporter& report,
         std::vector<WriterEntry>& entries)
      : options_(options), claim_(claim), report_(report), entries_(entries) {}

  void addNode(const std::string& path, const std::string& name, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
      addDirectory(path, name, info);
      return;
    }
    WriterEntry entry;
    if (const auto refused = leafEntry(path, name, info, options_, report_, entry)) {
      report_(path, refused->reason);
      return;
    }
    if (claimName(path, name)) entries_.push_back(std::move(entry));
  }

 private:
  bool claimName(const std::string& path, const std::string& name) {
    if (claim_(name)) return true;
    report_(path, "an earlier input has the same stored name " + name);
    return false;
  }

  bool isLeftOut(const struct stat& info) const {
    const FileId id{info.st_dev, info.st_ino};
    return std::find(options_.leaveOut.begin(), options_.leaveOut.end(), id) !=
           options_.leaveOut.end();
  }

  void addDirectory(const std::string& path, const std::string& name, const struct stat& info) {
    const FileId id{info.st_dev, info.st_ino};
    if (std::find(openDirectories_.begin(), openDirectories_.end(), id) != openDirectories_.end()) {
      report_(path, "a symbolic link leads back into a directory above it");
      return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) {
      report_(path, "cannot list it: " + errorText(errno));
      return;
    }
    if (!name.empty()) {
      if (!claimName(path, name)) return;
      entries_.push_back(entryFor(name, info, options_.metadata));
      entries_.back().isDir = true;
    }
    std::vector<std::string> children;
    errno = 0;
    while (const dirent* child = ::readdir(dir.get())) {
      const std::string_view childName = child->d_name;
      if (childName != "." && childName != "..") children.emplace_back(childName);
      errno = 0;
    }
    if (errno != 0) report_(path, "cannot list all of it: " + errorText(errno));
    std::sort(children.begin(), children.end());
    openDirectories_.push_back(id);
    for (const std::string& childName : children) {
      const std::string childPath = joinPath(path, childName);
      const std::string stored = name.empty() ? childName : name + "/" + childName;
      if (!isValidUtf8(childName)) {
        report_(childPath, "its name is not valid UTF-8");
        continue;
      }
      if (isExcluded(stored, options_.excludes)) continue;
      struct stat childInfo {};
      if (const auto failed = statPath(childPath, options_.dereference, childInfo)) {
        report_(childPath, *failed);
        continue;
      }
      // The archive being written is left out of the walk without a word.
      if (!S_ISDIR(childInfo.st_mode) && isLeftOut(childInfo)) continue;
      addNode(childPath, stored, childInfo);
    }
    openDirectories_.pop_back();
  }

  const DiskWalkOptions& options_;
  const NameClaim& claim_;
  const SkipReporter& report_;
  std::vector<WriterEntry>& entries_;
  std::vector<FileId> openDirectories_;  // the directories being walked, for link loops
};

}  // namespace

std::optional<NodeRefusal> nodeEntry(const std::string& path, const std::string& name,
                                     const DiskWalkOptions& options,
                                     const SkipReporter& onSourceFailure, WriterEntry& entry) {
  struct stat info {};
  if (const auto failed = statPath(path, options.dereference, info)) return NodeRefusal{*failed};
  const FileId id{info.st_dev, info.st_ino};
  if (std::find(options.leaveOut.begin(), options.leaveOut.end(), id) != options.leaveOut.end()) {
    return NodeRefusal{"is the archive being written"};
  }
  return leafEntry(path, name, info, options, onSourceFailure, entry);
}

std::optional<std::string> walkTree(const std::string& path, const std::string& rootName,
                                    const DiskWalkOptions& options, const NameClaim& claim,
                                    const SkipReporter& report,
                                    std::vector<WriterEntry>& entries) {
  struct stat info {};
  if (const auto failed = statPath(path, options.dereference, info)) {
    report(path, *failed);
    return std::nullopt;
  }
  if (std::find(options.leaveOut.begin(), options.leaveOut.end(),
                FileId{info.st_dev, info.st_ino}) != options.leaveOut.end()) {
    return path + ": is the archive being written";
  }
  if (!rootName.empty() && isExcluded(rootName, options.excludes)) return std::nullopt;
  if (rootName.empty() && !S_ISDIR(info.st_mode)) {
    report(path, "has no name to store");
    return std::nullopt;
  }
  const size_t first = entries.size();
  Walker(options, claim, report, entries).addNode(path, rootName, info);
  std::stable_sort(entries.begin() + static_cast<ptrdiff_t>(first), entries.end(),
                   [](const WriterEntry& a, const WriterEntry& b) { return a.name < b.name; });
  return std::nullopt;
}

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

}  // namespace ykdec::inputs
