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
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "inputs/owner_names.h"
#include "inputs/stored_name.h"

namespace ykdec::inputs {
namespace {

using tools::EntryOwner;
using tools::EntryReader;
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

bool isLeftOut(const DiskWalkOptions& options, const struct stat& info) {
  const FileId id{info.st_dev, info.st_ino};
  return std::find(options.leaveOut.begin(), options.leaveOut.end(), id) != options.leaveOut.end();
}

/// A file as the walk saw it, to be read while its block is packed.
struct ListedFile {
  std::string path;
  uint64_t size = 0;
  FileId id;
  bool followLinks = false;  // `path` may name a link to the file
};

/// Reads the first `size` bytes of a listed file in pieces: a file that holds fewer fails
/// (its place in the block and the catalogue is taken for the listed size, and a shorter
/// file cannot be stored without inventing bytes); one that has grown keeps the listed
/// size, with a warning (a file being appended to, such as a log).
class ListedFileReader final : public EntryReader {
 public:
  ListedFileReader(int fd, uint64_t size) : fd_(fd), left_(size), size_(size) {}
  ~ListedFileReader() override { ::close(fd_); }
  ListedFileReader(const ListedFileReader&) = delete;
  ListedFileReader& operator=(const ListedFileReader&) = delete;

  ptrdiff_t read(uint8_t* buffer, size_t capacity) override {
    if (left_ == 0) return 0;
    const ssize_t n = readSome(buffer, static_cast<size_t>(std::min<uint64_t>(capacity, left_)));
    if (n < 0) return fail(errorText(errno));
    if (n == 0) return fail(text::SHRANK_WHILE_READ);
    left_ -= static_cast<uint64_t>(n);
    if (left_ == 0) {
      char extra = 0;
      const ssize_t more = readSome(&extra, 1);
      if (more < 0) return fail(errorText(errno));
      if (more > 0) {
        warning = std::string(text::GREW_WHILE_READ) + std::to_string(size_) +
                  text::GREW_WHILE_READ_END;
      }
    }
    return n;
  }

 private:
  ssize_t readSome(void* buffer, size_t size) {
    ssize_t n = 0;
    do {
      n = ::read(fd_, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ptrdiff_t fail(std::string why) {
    failure = std::move(why);
    return -1;
  }

  int fd_;
  uint64_t left_;
  uint64_t size_;
};

/// Opens the file the walk listed: nullptr, with the reason, when it is no longer that file.
std::unique_ptr<EntryReader> openListed(const ListedFile& file, std::string& failure) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (file.followLinks ? 0 : O_NOFOLLOW);
  const int fd = ::open(file.path.c_str(), flags);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      failure = text::VANISHED;
    } else if (error == ELOOP && !file.followLinks) {
      failure = text::NOW_A_LINK;
    } else {
      failure = errorText(error);
    }
    return nullptr;
  }
  auto reader = std::make_unique<ListedFileReader>(fd, file.size);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    failure = "is no longer a regular file";
    return nullptr;
  }
  if (FileId{info.st_dev, info.st_ino} != file.id) {
    failure = text::NOW_ANOTHER_FILE;
    return nullptr;
  }
  return reader;
}

/// Where the walk finds an entry: a name in the directory `dirFd` (AT_FDCWD and the whole
/// path for a root), and the path it goes by in reports and later reads.
struct Place {
  int dirFd;
  const std::string& name;
  const std::string& path;
};

/// lstat, or stat when following links, of the name in its directory; the failure's
/// reason otherwise.
std::optional<std::string> statAt(const Place& place, bool dereference, struct stat& info) {
  if (dereference) {
    if (::fstatat(place.dirFd, place.name.c_str(), &info, 0) == 0) return std::nullopt;
    const int error = errno;
    struct stat link {};
    if (error == ENOENT &&
        ::fstatat(place.dirFd, place.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode)) {
      return "dangling symbolic link";
    }
    return errorText(error);
  }
  if (::fstatat(place.dirFd, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::nullopt;
  }
  return errorText(errno);
}

WriterEntry entryFor(const std::string& name, const struct stat& info,
                     const DiskWalkOptions& options, OwnerNames& ownerNames) {
  WriterEntry entry;
  entry.name = name;
  if (options.metadata) {
    entry.mtime = EntryTime{static_cast<int64_t>(info.st_mtim.tv_sec),
                            static_cast<uint32_t>(info.st_mtim.tv_nsec)};
    entry.mode = static_cast<uint32_t>(info.st_mode & 07777);
    EntryOwner owner{static_cast<uint32_t>(info.st_uid), static_cast<uint32_t>(info.st_gid), {}, {}};
    if (!options.numericOwner) {
      // A name that is not valid UTF-8 cannot be stored as one: the number stands alone.
      owner.user = ownerNames.userName(info.st_uid);
      owner.group = ownerNames.groupName(info.st_gid);
      if (!isValidUtf8(owner.user)) owner.user.clear();
      if (!isValidUtf8(owner.group)) owner.group.clear();
    }
    entry.owner = std::move(owner);
  }
  return entry;
}

/// The entry of a file or link described by `info`, or why it cannot be stored.
std::optional<NodeRefusal> leafEntry(const Place& place, const std::string& name,
                                     const struct stat& info, const DiskWalkOptions& options,
                                     OwnerNames& ownerNames,
                                     WriterEntry& entry) {
  if (S_ISREG(info.st_mode)) {
    const auto size = static_cast<uint64_t>(info.st_size);
    if (::faccessat(place.dirFd, place.name.c_str(), R_OK, 0) != 0) {
      return NodeRefusal{errorText(errno)};
    }
    entry = entryFor(name, info, options, ownerNames);
    entry.sourceSize = size;
    entry.origin = place.path;
    entry.open = [file = ListedFile{place.path, size, FileId{info.st_dev, info.st_ino},
                                    options.dereference}](std::string& failure) {
      return openListed(file, failure);
    };
    return std::nullopt;
  }
  if (S_ISLNK(info.st_mode)) {
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlinkat(place.dirFd, place.name.c_str(), target.data(), target.size());
      if (n < 0) return NodeRefusal{errorText(errno)};
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // it grew since lstat
    }
    if (target.empty()) return NodeRefusal{"symbolic link without a target"};
    entry = entryFor(name, info, options, ownerNames);
    // Without metadata the link is a small file that holds its target, which is also what a
    // reader without the metadata properties makes of a stored link.
    entry.isLink = options.metadata;
    entry.data.assign(target.begin(), target.end());
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) {
    entry = entryFor(name, info, options, ownerNames);
    entry.isDir = true;
    return std::nullopt;
  }
  return NodeRefusal{specialKind(info.st_mode)};
}

}  // namespace

struct DiskWalk::Walker {
  Walker(DiskWalkOptions options, NameClaim claim, WalkReporter report)
      : options_(std::move(options)), claim_(std::move(claim)), report_(std::move(report)) {}

  void addNode(const Place& place, const std::string& name, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
      addDirectory(place, name, info);
      return;
    }
    WriterEntry entry;
    if (const auto refused =
            leafEntry(place, name, info, options_, ownerNames_, entry)) {
      report_(Report::skipped, place.path, refused->reason);
      return;
    }
    if (!claimName(place.path, name)) return;
    if (options_.metadata && S_ISREG(info.st_mode) && info.st_nlink > 1) {
      linked_[{info.st_dev, info.st_ino}].push_back(name);
    }
    entries_.push_back(std::move(entry));
  }

  /// Sorts the walk's entries by stored name and links the names of one file.
  std::vector<WriterEntry> finish() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const WriterEntry& a, const WriterEntry& b) { return a.name < b.name; });
    linkHardLinks();
    linked_.clear();
    return std::exchange(entries_, {});
  }

  /// A path or name quoted inside a report's text.
  std::string shown(const std::string& name) const {
    return options_.showName ? options_.showName(name) : name;
  }

  bool claimName(const std::string& path, const std::string& name) {
    if (claim_(name)) return true;
    report_(Report::skipped, path, "an earlier input has the same stored name " + shown(name));
    return false;
  }

  /// Turns every later name of a file noted in linked_ into a hard link to its first name,
  /// in the sorted entries. When the first name cannot be read the writer leaves it out, and
  /// its hard links with it (reportUnread tells of them all).
  void linkHardLinks() {
    std::unordered_map<std::string, uint32_t> index;
    for (size_t i = 0; i < entries_.size(); ++i) {
      index.emplace(entries_[i].name, static_cast<uint32_t>(i));
    }
    for (auto& [file, names] : linked_) {
      if (names.size() < 2) continue;
      std::vector<uint32_t> order;  // entry indices
      for (const std::string& name : names) order.push_back(index.at(name));
      std::sort(order.begin(), order.end());
      for (size_t k = 1; k < order.size(); ++k) {
        WriterEntry& entry = entries_[order[k]];
        entry.open = nullptr;
        entry.sourceSize = 0;
        entry.hardLinkTo = order[0];
      }
    }
  }

  /// Opens the directory the walk listed as `info`, without following a link unless links
  /// are followed; null, with a report, when it is no longer there or no longer it.
  DIR* openListedDirectory(const Place& place, const struct stat& info) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options_.dereference ? 0 : O_NOFOLLOW);
    const int fd = ::openat(place.dirFd, place.name.c_str(), flags);
    if (fd < 0) {
      const int error = errno;
      report_(Report::skipped, place.path,
              error == ELOOP && !options_.dereference ? std::string(text::NOW_A_LINK)
                                                      : "cannot list it: " + errorText(error));
      return nullptr;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 ||
        FileId{opened.st_dev, opened.st_ino} != FileId{info.st_dev, info.st_ino}) {
      ::close(fd);
      report_(Report::skipped, place.path, text::NOW_ANOTHER_FILE);
      return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      report_(Report::skipped, place.path, "cannot list it: " + errorText(errno));
      ::close(fd);
    }
    return dir;
  }

  void addDirectory(const Place& place, const std::string& name, const struct stat& info) {
    const FileId id{info.st_dev, info.st_ino};
    if (std::find(openDirectories_.begin(), openDirectories_.end(), id) != openDirectories_.end()) {
      report_(Report::skipped, place.path, "a symbolic link leads back into a directory above it");
      return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(openListedDirectory(place, info), &::closedir);
    if (!dir) return;
    if (!name.empty()) {
      if (!claimName(place.path, name)) return;
      entries_.push_back(entryFor(name, info, options_, ownerNames_));
      entries_.back().isDir = true;
    }
    std::vector<std::string> children;
    errno = 0;
    while (const dirent* child = ::readdir(dir.get())) {
      const std::string_view childName = child->d_name;
      if (childName != "." && childName != "..") children.emplace_back(childName);
      errno = 0;
    }
    if (errno != 0) {
      report_(Report::skipped, place.path, "cannot list all of it: " + errorText(errno));
    }
    std::sort(children.begin(), children.end());
    openDirectories_.push_back(id);
    // The children are looked at through the directory that was opened, never through a
    // path that something could have redirected meanwhile.
    const int dirFd = ::dirfd(dir.get());
    for (const std::string& childName : children) {
      const std::string childPath = joinPath(place.path, childName);
      const std::string stored = name.empty() ? childName : name + "/" + childName;
      if (!isValidUtf8(childName)) {
        report_(Report::skipped, childPath, "its name is not valid UTF-8");
        continue;
      }
      if (isExcluded(stored, options_.excludes)) continue;
      const Place child{dirFd, childName, childPath};
      struct stat childInfo {};
      if (const auto failed = statAt(child, options_.dereference, childInfo)) {
        report_(Report::skipped, childPath, *failed);
        continue;
      }
      // The archive being written is left out of the walk without a word.
      if (!S_ISDIR(childInfo.st_mode) && isLeftOut(options_, childInfo)) continue;
      addNode(child, stored, childInfo);
    }
    openDirectories_.pop_back();
  }

  const DiskWalkOptions options_;
  const NameClaim claim_;
  const WalkReporter report_;
  std::vector<WriterEntry> entries_;
  std::vector<FileId> openDirectories_;  // the directories being walked, for link loops
  OwnerNames ownerNames_;
  /// Regular files with more than one link: their stored names, by file.
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> linked_;
};

std::optional<NodeRefusal> nodeEntry(const std::string& path, const std::string& name,
                                     const DiskWalkOptions& options, WriterEntry& entry) {
  const Place place{AT_FDCWD, path, path};
  struct stat info {};
  if (const auto failed = statAt(place, options.dereference, info)) return NodeRefusal{*failed};
  if (isLeftOut(options, info)) return NodeRefusal{"is the archive being written"};
  OwnerNames ownerNames;
  return leafEntry(place, name, info, options, ownerNames, entry);
}

DiskWalk::DiskWalk(DiskWalkOptions options, NameClaim claim, WalkReporter report)
    : walker_(std::make_unique<Walker>(std::move(options), std::move(claim), std::move(report))) {}

DiskWalk::~DiskWalk() = default;

std::optional<std::string> DiskWalk::addTree(const std::string& path, const std::string& rootName) {
  Walker& walker = *walker_;
  const Place place{AT_FDCWD, path, path};
  struct stat info {};
  if (const auto failed = statAt(place, walker.options_.dereference, info)) {
    walker.report_(Report::skipped, path, *failed);
    return std::nullopt;
  }
  if (isLeftOut(walker.options_, info)) return path + ": is the archive being written";
  if (!isValidUtf8(rootName)) {
    walker.report_(Report::skipped, path, "its name is not valid UTF-8");
    return std::nullopt;
  }
  if (!rootName.empty() && isExcluded(rootName, walker.options_.excludes)) return std::nullopt;
  if (rootName.empty() && !S_ISDIR(info.st_mode)) {
    walker.report_(Report::skipped, path, "has no name to store");
    return std::nullopt;
  }
  walker.addNode(place, rootName, info);
  return std::nullopt;
}

std::vector<WriterEntry> DiskWalk::finish() { return walker_->finish(); }

bool isLeftOutRoot(const std::string& path, const DiskWalkOptions& options) {
  const Place place{AT_FDCWD, path, path};
  struct stat info {};
  return !statAt(place, options.dereference, info) && isLeftOut(options, info);
}

std::optional<std::string> walkTree(const std::string& path, const std::string& rootName,
                                    const DiskWalkOptions& options, const NameClaim& claim,
                                    const WalkReporter& report,
                                    std::vector<WriterEntry>& entries) {
  DiskWalk walk(options, claim, report);
  if (auto fatal = walk.addTree(path, rootName)) return fatal;
  std::vector<WriterEntry> found = walk.finish();
  // The walk's hard links point into `found`; they follow it to its place.
  const auto base = static_cast<uint32_t>(entries.size());
  entries.reserve(entries.size() + found.size());
  for (WriterEntry& entry : found) {
    if (entry.hardLinkTo) *entry.hardLinkTo += base;
    entries.push_back(std::move(entry));
  }
  return std::nullopt;
}

void reportUnread(const std::vector<WriterEntry>& entries, const WriterEntry& entry,
                  const std::string& reason, const DiskWalkOptions& options,
                  const WalkReporter& report) {
  report(Report::skipped, entry.origin, reason);
  const auto index = static_cast<uint32_t>(&entry - entries.data());
  const std::string first = options.showName ? options.showName(entry.origin) : entry.origin;
  for (const WriterEntry& other : entries) {
    if (other.hardLinkTo == index) {
      report(Report::skipped, other.origin, "a hard link to " + first + ", which could not be read");
    }
  }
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
