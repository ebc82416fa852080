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
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "yk/cli/messages.h"
#include "yk/cli/owner_names.h"

namespace ykdec::tools::yk {
namespace {


std::string errorText(int error) { return std::strerror(error); }

/// `name` looked up in `directory`; an absolute name stays as it is, whatever -C said.
std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || (!name.empty() && name.front() == '/')) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

const char* specialKind(mode_t mode) {
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a file, directory or symbolic link";
}

/// A file as the walk saw it, to be read while its block is packed.
struct ListedFile {
  std::string path;
  uint64_t size = 0;
  FileId id;
  bool followLinks = false;  // --dereference: `path` may name a link to the file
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
/// PATH for a root), and the path it goes by in messages and later reads.
struct Place {
  int dirFd;
  const std::string& name;
  const std::string& path;
};

class Walker {
 public:
  Walker(const WalkOptions& options, Diagnostics& diagnostics)
      : options_(options), diagnostics_(diagnostics) {}

  void addRoot(const InputPath& input) {
    const std::string path = joinPath(input.directory, input.path);
    const StoredRoot root = storedRootName(input.path);
    if (root.removedSlash) diagnostics_.noteOnce(text::REMOVING_LEADING_SLASH);
    if (root.removedDotDot) diagnostics_.noteOnce(text::REMOVING_LEADING_DOTDOT);
    const Place place{AT_FDCWD, path, path};
    struct stat info {};
    if (!statAt(place, info)) return;
    if (!isValidUtf8(root.name)) {
      diagnostics_.skip(path, "its name is not valid UTF-8");
      return;
    }
    if (!root.name.empty() && isExcluded(root.name, options_.excludes)) return;
    if (root.name.empty() && !S_ISDIR(info.st_mode)) {
      diagnostics_.skip(path, "has no name to store");
      return;
    }
    addNode(place, root.name, info);
  }

  WalkResult finish() {
    WalkResult result;
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const WriterEntry& a, const WriterEntry& b) { return a.name < b.name; });
    linkHardLinks();
    result.entries = std::move(entries_);
    return result;
  }

 private:
  /// lstat, or stat under --dereference, of the name in its directory; a failure is
  /// reported as a skip.
  bool statAt(const Place& place, struct stat& info) {
    if (options_.dereference) {
      if (::fstatat(place.dirFd, place.name.c_str(), &info, 0) == 0) return true;
      const int error = errno;
      struct stat link {};
      if (error == ENOENT &&
          ::fstatat(place.dirFd, place.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode)) {
        diagnostics_.skip(place.path, "dangling symbolic link");
      } else {
        diagnostics_.skip(place.path, errorText(error));
      }
      return false;
    }
    if (::fstatat(place.dirFd, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
    diagnostics_.skip(place.path, errorText(errno));
    return false;
  }

  /// False, with a message, when an earlier input already took `name`.
  bool claim(const std::string& path, const std::string& name) {
    if (names_.insert(name).second) return true;
    diagnostics_.skip(path, "an earlier input has the same stored name " + displayPath(name));
    return false;
  }

  WriterEntry entryFor(const std::string& name, const struct stat& info) {
    WriterEntry entry;
    entry.name = name;
    if (options_.metadata) {
      entry.mtime = EntryTime{static_cast<int64_t>(info.st_mtim.tv_sec),
                              static_cast<uint32_t>(info.st_mtim.tv_nsec)};
      entry.mode = static_cast<uint32_t>(info.st_mode & 07777);
      EntryOwner owner{static_cast<uint32_t>(info.st_uid), static_cast<uint32_t>(info.st_gid), {}, {}};
      if (!options_.numericOwner) {
        // A name that is not valid UTF-8 cannot be stored as one: the number stands alone.
        owner.user = ownerNames_.userName(info.st_uid);
        owner.group = ownerNames_.groupName(info.st_gid);
        if (!isValidUtf8(owner.user)) owner.user.clear();
        if (!isValidUtf8(owner.group)) owner.group.clear();
      }
      entry.owner = std::move(owner);
    }
    return entry;
  }

  /// Turns every later name of a file noted in linked_ into a hard link to its first name,
  /// in the sorted entries. When the first name cannot be read the writer leaves it out, and
  /// its hard links with it (yk create reports them too).
  void linkHardLinks() {
    std::unordered_map<std::string, uint32_t> index;
    for (uint32_t i = 0; i < entries_.size(); ++i) index.emplace(entries_[i].name, i);
    for (auto& [file, names] : linked_) {
      if (names.size() < 2) continue;
      std::vector<std::pair<uint32_t, std::string>> order;  // entry index, path
      for (auto& [name, path] : names) order.emplace_back(index.at(name), path);
      std::sort(order.begin(), order.end());
      const uint32_t first = order[0].first;
      for (size_t k = 1; k < order.size(); ++k) {
        WriterEntry& entry = entries_[order[k].first];
        entry.open = nullptr;
        entry.sourceSize = 0;
        entry.hardLinkTo = first;
      }
    }
  }

  void addNode(const Place& place, const std::string& name, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
      addDirectory(place, name, info);
    } else if (S_ISREG(info.st_mode)) {
      addFile(place, name, info);
    } else if (S_ISLNK(info.st_mode)) {
      addLink(place, name, info);
    } else {
      diagnostics_.skip(place.path, specialKind(info.st_mode));
    }
  }

  void addFile(const Place& place, const std::string& name, const struct stat& info) {
    const auto size = static_cast<uint64_t>(info.st_size);
    if (::faccessat(place.dirFd, place.name.c_str(), R_OK, 0) != 0) {
      diagnostics_.skip(place.path, errorText(errno));
      return;
    }
    if (!claim(place.path, name)) return;
    if (options_.metadata && info.st_nlink > 1) {
      linked_[{info.st_dev, info.st_ino}].emplace_back(name, place.path);
    }
    WriterEntry entry = entryFor(name, info);
    entry.sourceSize = size;
    entry.origin = place.path;
    entry.open = [file = ListedFile{place.path, size, FileId{info.st_dev, info.st_ino},
                                    options_.dereference}](std::string& failure) {
      return openListed(file, failure);
    };
    entries_.push_back(std::move(entry));
  }

  void addLink(const Place& place, const std::string& name, const struct stat& info) {
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlinkat(place.dirFd, place.name.c_str(), target.data(), target.size());
      if (n < 0) {
        diagnostics_.skip(place.path, errorText(errno));
        return;
      }
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // it grew since lstat
    }
    if (target.empty()) {
      diagnostics_.skip(place.path, "symbolic link without a target");
      return;
    }
    if (!claim(place.path, name)) return;
    WriterEntry entry = entryFor(name, info);
    // Without metadata the link is a small file that holds its target, which is also what a
    // reader without the metadata properties makes of a stored link.
    entry.isLink = options_.metadata;
    entry.data.assign(target.begin(), target.end());
    entries_.push_back(std::move(entry));
  }

  /// Opens the directory the walk listed as `info`, without following a link unless
  /// --dereference; null, with a message, when it is no longer there or no longer it.
  DIR* openListedDirectory(const Place& place, const struct stat& info) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options_.dereference ? 0 : O_NOFOLLOW);
    const int fd = ::openat(place.dirFd, place.name.c_str(), flags);
    if (fd < 0) {
      const int error = errno;
      diagnostics_.skip(place.path, error == ELOOP && !options_.dereference
                                        ? std::string(text::NOW_A_LINK)
                                        : "cannot list it: " + errorText(error));
      return nullptr;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 ||
        FileId{opened.st_dev, opened.st_ino} != FileId{info.st_dev, info.st_ino}) {
      ::close(fd);
      diagnostics_.skip(place.path, text::NOW_ANOTHER_FILE);
      return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      diagnostics_.skip(place.path, "cannot list it: " + errorText(errno));
      ::close(fd);
    }
    return dir;
  }

  void addDirectory(const Place& place, const std::string& name, const struct stat& info) {
    const FileId id{info.st_dev, info.st_ino};
    if (std::find(openDirectories_.begin(), openDirectories_.end(), id) != openDirectories_.end()) {
      diagnostics_.skip(place.path, "a symbolic link leads back into a directory above it");
      return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(openListedDirectory(place, info), &::closedir);
    if (!dir) return;
    if (!name.empty()) {
      if (!claim(place.path, name)) return;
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
    if (errno != 0) diagnostics_.skip(place.path, "cannot list all of it: " + errorText(errno));
    std::sort(children.begin(), children.end());
    openDirectories_.push_back(id);
    // The children are looked at through the directory that was opened, never through a
    // path that something could have redirected meanwhile.
    const int dirFd = ::dirfd(dir.get());
    for (const std::string& childName : children) {
      const std::string childPath = joinPath(place.path, childName);
      const std::string stored = name.empty() ? childName : name + "/" + childName;
      if (!isValidUtf8(childName)) {
        diagnostics_.skip(childPath, "its name is not valid UTF-8");
        continue;
      }
      if (isExcluded(stored, options_.excludes)) continue;
      const Place child{dirFd, childName, childPath};
      struct stat childInfo {};
      if (!statAt(child, childInfo)) continue;
      // The archive being replaced is left out of the walk without a word.
      if (options_.archive && FileId{childInfo.st_dev, childInfo.st_ino} == *options_.archive &&
          !S_ISDIR(childInfo.st_mode)) {
        continue;
      }
      addNode(child, stored, childInfo);
    }
    openDirectories_.pop_back();
  }

  const WalkOptions& options_;
  Diagnostics& diagnostics_;
  std::vector<WriterEntry> entries_;
  std::unordered_set<std::string> names_;
  std::vector<FileId> openDirectories_;  // the directories being walked, for link loops
  OwnerNames ownerNames_;
  /// Regular files with more than one link: their stored names and paths, by file.
  std::map<std::pair<dev_t, ino_t>, std::vector<std::pair<std::string, std::string>>> linked_;
};

}  // namespace

StoredRoot storedRootName(const std::string& path) {
  StoredRoot root;
  root.removedSlash = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  const std::string_view whole = path;
  size_t start = 0;
  while (start <= whole.size()) {
    const size_t slash = std::min(whole.find('/', start), whole.size());
    const std::string_view part = whole.substr(start, slash - start);
    if (part == "..") {
      // What lies before a ".." could lead anywhere once stored; tar's rule drops it all.
      parts.clear();
      root.removedDotDot = true;
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  for (const std::string_view part : parts) {
    if (!root.name.empty()) root.name += '/';
    root.name += part;
  }
  return root;
}

void reportUnreadFile(const std::vector<WriterEntry>& entries, const WriterEntry& entry,
                      const std::string& reason, Diagnostics& diagnostics) {
  diagnostics.skip(entry.origin, reason);
  const auto index = static_cast<uint32_t>(&entry - entries.data());
  for (const WriterEntry& other : entries) {
    if (other.hardLinkTo == index) {
      diagnostics.skip(other.origin,
                       "a hard link to " + displayPath(entry.origin) + ", which could not be read");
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
