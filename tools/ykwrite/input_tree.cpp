// input_tree.cpp: the entries of ykwrite's archive, from the paths on its command line.
#include "ykwrite/input_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace ykdec::tools {
namespace {

namespace fs = std::filesystem;

// Every size in the decoder is an unsigned 32-bit number.
constexpr uint64_t SIZE_LIMIT = uint64_t{1} << 32;

/// Identity of a file, to recognise the archive being written among the inputs.
struct FileId {
  // An inode number is unique only within its device, so the two are compared together.
  dev_t device = 0;
  ino_t inode = 0;
  // Stays false when stat fails, for example because the archive does not exist yet; addPath then
  // skips nothing.
  bool valid = false;
};

FileId fileIdOf(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to the archive yields the identity of the archive itself.
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino, true};
}

/// The name component a root contributes: its last component, none for ".", ".." or "/".
std::string rootName(const fs::path& root) {
  fs::path normal = root.lexically_normal();
  // A trailing slash leaves an empty last component: "a/b/" has no filename, and its parent path
  // "a/b" then gives "b".
  if (!normal.has_filename()) normal = normal.parent_path();
  const std::string name = normal.filename().generic_string();
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

// Appends exactly `size` bytes to `out`, where `size` was recorded when the inputs were collected.
// On a failed read `out` is not cut back to its old length.
bool readFileInto(const std::string& path, uint64_t size, std::vector<uint8_t>& out,
                  std::string& readError) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    readError = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  const size_t start = out.size();
  out.resize(start + size);
  const size_t got = std::fread(out.data() + start, 1, size, file.get());
  if (std::ferror(file.get())) {
    readError = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // Catches a change in both directions. With a recorded size of 10, a file cut to 9 gives a short
  // read, and one grown to 11 still has a byte for fgetc. Either would contradict the sourceSize
  // of the entry.
  if (got != size || std::fgetc(file.get()) != EOF) {
    readError = path + " changed its size while it was being read";
    return false;
  }
  return true;
}

// Gathers entries from one addRoot call after another into the caller's vector; finish() must come
// last, since it sorts them and looks for duplicates. The objects passed by reference must outlive
// the collector.
class Collector {
 public:
  Collector(const std::string& skipPath, std::vector<WriterEntry>& entries, std::string& error,
            std::string& readError)
      : skip_(fileIdOf(skipPath)), entries_(entries), error_(error), readError_(readError) {}

  bool addRoot(const std::string& root) {
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (ec || !fs::exists(status)) return fail(root, "no such file or directory");
    const std::string name = rootName(root);
    if (fs::is_directory(status)) {
      // A root such as "." has no name, so it gets no entry of its own and its contents are stored
      // without a prefix.
      if (!name.empty()) addDirectory(name);
      return addTree(root, name);
    }
    if (name.empty()) return fail(root, "has no name to store");
    return addPath(root, status, name);
  }

  bool finish() {
    // Sorting puts equal names side by side, which adjacent_find relies on. The roots "a/x" and
    // "b/x" both store "x" and are refused here.
    std::sort(entries_.begin(), entries_.end(),
              [](const WriterEntry& a, const WriterEntry& b) { return a.name < b.name; });
    const auto same = std::adjacent_find(
        entries_.begin(), entries_.end(),
        [](const WriterEntry& a, const WriterEntry& b) { return a.name == b.name; });
    if (same != entries_.end()) {
      error_ = "two inputs give the same name: " + same->name;
      return false;
    }
    return true;
  }

 private:
  bool fail(const std::string& path, const std::string& why) {
    error_ = path + ": " + why;
    return false;
  }

  void addDirectory(const std::string& name) { entries_.push_back(dirEntry(name)); }

  bool addTree(const fs::path& root, const std::string& prefix) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    if (ec) return fail(root.string(), ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return fail(root.string(), ec.message());
      const fs::path& path = it->path();
      // With root "src/a" and prefix "a", the path "src/a/b/c" becomes "b/c" and is stored as
      // "a/b/c".
      const std::string relative = path.lexically_relative(root).generic_string();
      const std::string name = prefix.empty() ? relative : prefix + "/" + relative;
      // Links are followed to their target's type, but a linked directory is not entered,
      // which keeps link cycles out.
      const fs::file_status status = fs::status(path, ec);
      if (ec) return fail(path.string(), ec.message());
      if (fs::is_directory(status)) {
        // The iterator goes down into a real directory by itself on the next step. A linked
        // directory gets this entry but no contents.
        addDirectory(name);
        continue;
      }
      if (!addPath(path.string(), status, name)) return false;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and its error
    // is seen only here.
    if (ec) return fail(root.string(), ec.message());
    return true;
  }

  bool addPath(const std::string& path, const fs::file_status& status, const std::string& name) {
    if (!fs::is_regular_file(status)) return fail(path, "not a regular file or directory");
    const FileId id = fileIdOf(path);
    // Comparing identities finds the archive under whatever path leads to it. Returning true
    // leaves it out without failing the run, and before its size is added to the total.
    if (skip_.valid && id.valid && id.device == skip_.device && id.inode == skip_.inode) {
      return true;
    }
    // Reports an unreadable file while inputs are collected, before packing begins.
    if (::access(path.c_str(), R_OK) != 0) return fail(path, std::strerror(errno));
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return fail(path, ec.message());
    if (size >= SIZE_LIMIT) return fail(path, "4 GiB or larger, beyond what an archive can hold");
    // Both numbers are below 2^32 here, so the 64-bit sum can not overflow.
    total_ += size;
    if (total_ >= SIZE_LIMIT) {
      error_ = "the inputs hold 4 GiB or more, beyond what an archive can hold";
      return false;
    }
    WriterEntry entry;
    entry.name = name;
    entry.sourceSize = size;
    // The source runs after the collector is gone, so it captures a pointer to the caller's string
    // and not `this`.
    std::string* readError = &readError_;
    entry.source = [path, size, readError](std::vector<uint8_t>& out) {
      return readFileInto(path, size, out, *readError);
    };
    entries_.push_back(std::move(entry));
    return true;
  }

  FileId skip_;
  std::vector<WriterEntry>& entries_;
  std::string& error_;
  std::string& readError_;
  // Runs across all roots, because the limit applies to the archive as a whole.
  uint64_t total_ = 0;
};

}  // namespace

bool collectInputs(const std::vector<std::string>& roots, const std::string& skipPath,
                   std::vector<WriterEntry>& entries, std::string& error, std::string& readError) {
  Collector collector(skipPath, entries, error, readError);
  for (const std::string& root : roots) {
    // The first unusable root ends the collection; `entries` then keeps what was gathered so far,
    // unsorted.
    if (!collector.addRoot(root)) return false;
  }
  return collector.finish();
}

}  // namespace ykdec::tools
