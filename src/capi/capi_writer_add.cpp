// capi_writer_add.cpp: the calls that add entries to a writer.
//
// Each call checks everything it can at once (the name, the metadata, the path on disk)
// and records one WriterEntry; a refused call changes nothing. Bytes that are not the
// caller's buffer are read only when the writer packs the entry's block, through its source.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "capi/writer_handle.h"
#include "inputs/stored_name.h"

namespace ykdec::capi {
namespace {

using tools::EntryReader;
using tools::EntryTime;
using tools::WriterEntry;

// The largest entry: sizes and offsets in an archive are signed 64-bit numbers.
constexpr uint64_t ENTRY_SIZE_LIMIT = uint64_t{1} << 63;

int invalid(yk_writer& writer, const char* what) {
  return writerFailure(writer, YK_E_INVALID_ARGUMENT, 0, what);
}

/// Checks a stored name: its rules, then that no entry has it yet.
int checkName(yk_writer& writer, const char* name) {
  if (name == nullptr) return invalid(writer, "no name");
  if (const char* problem = inputs::storedNameProblem(name)) {
    return writerFailure(writer, YK_E_BAD_NAME, 0, std::string(name) + ": " + problem);
  }
  if (writer.names.count(name) != 0) {
    return writerFailure(writer, YK_E_DUPLICATE_NAME, 0,
                         std::string(name) + ": an entry of that name was added before");
  }
  return YK_OK;
}

/// The entry for `info`: its name and, unless metadata is off, its time and permissions.
int entryFromInfo(yk_writer& writer, const yk_write_info* info, WriterEntry& entry) {
  if (info == nullptr) return invalid(writer, "no entry information");
  if (const int rc = checkName(writer, info->name); rc != YK_OK) return rc;
  if ((info->flags & YK_ENTRY_HAS_MODE) != 0 && info->mode > 07777) {
    return invalid(writer, "permission bits beyond 07777");
  }
  if ((info->flags & YK_ENTRY_HAS_MTIME) != 0 && info->mtime_nsec > 999999999) {
    return invalid(writer, "nanoseconds beyond 999,999,999");
  }
  entry.name = info->name;
  if (writer.walk.metadata) {
    if ((info->flags & YK_ENTRY_HAS_MODE) != 0) entry.mode = info->mode;
    if ((info->flags & YK_ENTRY_HAS_MTIME) != 0) {
      entry.mtime = EntryTime{info->mtime_sec, info->mtime_nsec};
    }
  }
  return YK_OK;
}

/// Adds `entry`, whose name is checked: either both the entry and its name are kept or,
/// when an allocation fails, neither.
int commitEntry(yk_writer& writer, WriterEntry&& entry) {
  writer.entries.reserve(writer.entries.size() + 1);
  writer.names.insert(entry.name);
  writer.entries.push_back(std::move(entry));  // cannot throw once reserved
  return YK_OK;
}

/// A source's failure that fails the finish: the first one is kept.
void sourceFailed(yk_writer& writer, int code, const std::string& message) {
  if (writer.sourceFailure.code != YK_OK) return;
  writer.sourceFailure.code = code;
  try {
    writer.sourceFailure.message = message;
  } catch (const std::bad_alloc&) {
  }
}

/// Bytes copied into the handle's allocator, freed with the last source that holds them.
std::shared_ptr<const uint8_t> copyBytes(yk_writer& writer, const void* data, size_t size) {
  if (size == 0) return {};
  auto* copy = static_cast<uint8_t*>(writer.allocator.allocBytes(size));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, data, size);
  ApiAllocator allocator = writer.allocator;
  // Should the control block fail, the deleter still frees the copy.
  return std::shared_ptr<const uint8_t>(copy, [allocator](const uint8_t* bytes) mutable {
    allocator.free(const_cast<uint8_t*>(bytes));
  });
}

/// Reads exactly `size` bytes from the stream in the pieces the writer asks for, then makes
/// sure it has no more. A failing callback's own code is what fails the finish: it goes to
/// `code`, as nothing else of the writer may be touched from a packing thread.
class StreamReader final : public EntryReader {
 public:
  StreamReader(yk_read_fn read, void* user, uint64_t size, std::shared_ptr<int> code)
      : read_(read), user_(user), size_(size), left_(size), code_(std::move(code)) {}

  ptrdiff_t read(uint8_t* buffer, size_t capacity) override {
    if (left_ == 0) return 0;
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    size_t got = 0;
    if (const int rc = read_(user_, buffer, ask, &got); rc != 0) {
      return fail(rc, "the read callback failed");
    }
    if (got == 0 || got > ask) return fail(YK_E_SOURCE, miscount("fewer"));
    left_ -= got;
    if (left_ == 0) {
      uint8_t extra = 0;
      size_t more = 0;
      if (const int rc = read_(user_, &extra, 1, &more); rc != 0) {
        return fail(rc, "the read callback failed");
      }
      if (more != 0) return fail(YK_E_SOURCE, miscount("more"));
    }
    return static_cast<ptrdiff_t>(got);
  }

 private:
  std::string miscount(const char* what) const {
    return "a stream gave " + std::string(what) + " than its " + std::to_string(size_) + " bytes";
  }
  ptrdiff_t fail(int code, const std::string& why) {
    *code_ = code;
    failure = why;
    return -1;
  }

  yk_read_fn read_;
  void* user_;
  uint64_t size_;
  uint64_t left_;
  std::shared_ptr<int> code_;
};

inputs::WalkReporter eventReporter(yk_write_event_fn onEvent, void* user) {
  return [onEvent, user](inputs::Report kind, const std::string& path, const std::string& text) {
    if (onEvent == nullptr) return;
    const yk_write_event event{
        kind == inputs::Report::skipped ? YK_WRITE_EVENT_SKIPPED : YK_WRITE_EVENT_WARNING,
        path.c_str(), text.c_str()};
    onEvent(user, &event);
  };
}

int addTree(yk_writer& writer, const char* sourceDir, const char* prefix,
            yk_write_event_fn onEvent, void* user) {
  if (sourceDir == nullptr || *sourceDir == '\0') return invalid(writer, "no source directory");
  const std::string rootName = prefix != nullptr ? prefix : "";
  if (!rootName.empty()) if (const int rc = checkName(writer, rootName.c_str()); rc != YK_OK) return rc;
  struct stat info {};
  if (::stat(sourceDir, &info) != 0) {
    const int error = errno;
    return writerFailure(writer, YK_E_SOURCE, error,
                         std::string(sourceDir) + ": " + std::strerror(error));
  }
  if (!S_ISDIR(info.st_mode)) {
    return writerFailure(writer, YK_E_SOURCE, ENOTDIR,
                         std::string(sourceDir) + ": is not a directory");
  }
  // A trailing "/" makes the walk follow a root that is a link to a directory.
  const std::string root = std::string(sourceDir) + "/";
  std::vector<WriterEntry> found;
  std::unordered_set<std::string> taken;
  const inputs::NameClaim claim = [&](const std::string& name) {
    return writer.names.count(name) == 0 && taken.insert(name).second;
  };
  const auto fatal = inputs::walkTree(root, rootName, writer.walk, claim,
                                      eventReporter(onEvent, user), found);
  if (fatal) return writerFailure(writer, YK_E_SOURCE, 0, *fatal);
  writer.entries.reserve(writer.entries.size() + found.size());
  writer.trees.push_back({onEvent, user});
  const size_t tree = writer.trees.size() - 1;
  try {
    for (const WriterEntry& entry : found) {
      writer.names.insert(entry.name);
      writer.treeOf.emplace(entry.name, tree);
    }
  } catch (...) {
    // None of these names was taken before the walk claimed it.
    for (const WriterEntry& entry : found) {
      writer.names.erase(entry.name);
      writer.treeOf.erase(entry.name);
    }
    writer.trees.pop_back();
    throw;
  }
  // The walk's hard links point into `found`; they follow it to its place.
  const auto base = static_cast<uint32_t>(writer.entries.size());
  for (WriterEntry& entry : found) {
    if (entry.hardLinkTo) *entry.hardLinkTo += base;
    writer.entries.push_back(std::move(entry));
  }
  writer.anyTree = true;
  return YK_OK;
}

}  // namespace

void hearSources(yk_writer& writer) {
  yk_writer* handle = &writer;
  writer.options.sourceFailed = [handle](const WriterEntry& entry, const std::string& reason,
                                         bool dropped) {
    if (const auto stream = handle->streamCodes.find(entry.name);
        stream != handle->streamCodes.end()) {
      sourceFailed(*handle, *stream->second, reason);
      return;
    }
    const auto tree = handle->treeOf.find(entry.name);
    if (!dropped || tree == handle->treeOf.end()) {
      const std::string& shown = entry.origin.empty() ? entry.name : entry.origin;
      sourceFailed(*handle, YK_E_SOURCE, shown + ": " + reason);
      return;
    }
    const yk_writer::TreeEvents& events = handle->trees[tree->second];
    inputs::reportUnread(handle->entries, entry, reason, handle->walk,
                         eventReporter(events.onEvent, events.user));
  };
  // A warning (a file that grew; its listed size is stored) changes nothing.
  writer.options.sourceWarning = [handle](const WriterEntry& entry, const std::string& warning) {
    const auto tree = handle->treeOf.find(entry.name);
    if (tree == handle->treeOf.end()) return;
    const yk_writer::TreeEvents& events = handle->trees[tree->second];
    eventReporter(events.onEvent, events.user)(inputs::Report::warning, entry.origin, warning);
  };
}

}  // namespace ykdec::capi

using namespace ykdec::capi;

extern "C" {

int yk_writer_add_path(yk_writer* writer, const char* name, const char* source_path) {
  if (writer == nullptr) return YK_E_INVALID_ARGUMENT;
  return guardedCall(*writer, [&] {
    if (source_path == nullptr) return invalid(*writer, "no source path");
    if (const int rc = checkName(*writer, name); rc != YK_OK) return rc;
    WriterEntry entry;
    if (const auto refused = ykdec::inputs::nodeEntry(source_path, name, writer->walk, entry)) {
      return writerFailure(*writer, YK_E_SOURCE, 0,
                           std::string(source_path) + ": " + refused->reason);
    }
    return commitEntry(*writer, std::move(entry));
  });
}

int yk_writer_add_buffer(yk_writer* writer, const yk_write_info* info, const void* data,
                         size_t size) {
  if (writer == nullptr) return YK_E_INVALID_ARGUMENT;
  return guardedCall(*writer, [&] {
    if (data == nullptr && size != 0) return invalid(*writer, "no data");
    WriterEntry entry;
    if (const int rc = entryFromInfo(*writer, info, entry); rc != YK_OK) return rc;
    if (uint64_t{size} >= ENTRY_SIZE_LIMIT) {
      return writerFailure(*writer, YK_E_TOO_LARGE, 0, entry.name + ": 2^63 bytes or more");
    }
    std::shared_ptr<const uint8_t> bytes = copyBytes(*writer, data, size);
    entry.sourceSize = size;
    entry.source = [bytes, size](std::vector<uint8_t>& out) {
      out.insert(out.end(), bytes.get(), bytes.get() + size);
      return true;
    };
    return commitEntry(*writer, std::move(entry));
  });
}

int yk_writer_add_stream(yk_writer* writer, const yk_write_info* info, yk_read_fn read,
                         void* user, uint64_t size) {
  if (writer == nullptr) return YK_E_INVALID_ARGUMENT;
  return guardedCall(*writer, [&] {
    if (read == nullptr) return invalid(*writer, "no read callback");
    WriterEntry entry;
    if (const int rc = entryFromInfo(*writer, info, entry); rc != YK_OK) return rc;
    if (size >= ENTRY_SIZE_LIMIT) {
      return writerFailure(*writer, YK_E_TOO_LARGE, 0, entry.name + ": 2^63 bytes or more");
    }
    auto code = std::make_shared<int>(YK_E_SOURCE);
    entry.sourceSize = size;
    entry.open = [read, user, size, code](std::string&) -> std::unique_ptr<EntryReader> {
      return std::make_unique<StreamReader>(read, user, size, code);
    };
    const std::string name = entry.name;
    writer->streamCodes.emplace(name, std::move(code));
    try {
      return commitEntry(*writer, std::move(entry));
    } catch (...) {
      writer->streamCodes.erase(name);
      throw;
    }
  });
}

int yk_writer_add_directory(yk_writer* writer, const yk_write_info* info) {
  if (writer == nullptr) return YK_E_INVALID_ARGUMENT;
  return guardedCall(*writer, [&] {
    WriterEntry entry;
    if (const int rc = entryFromInfo(*writer, info, entry); rc != YK_OK) return rc;
    entry.isDir = true;
    return commitEntry(*writer, std::move(entry));
  });
}

int yk_writer_add_symlink(yk_writer* writer, const yk_write_info* info, const char* target) {
  if (writer == nullptr) return YK_E_INVALID_ARGUMENT;
  return guardedCall(*writer, [&] {
    if (target == nullptr || *target == '\0') return invalid(*writer, "no link target");
    WriterEntry entry;
    if (const int rc = entryFromInfo(*writer, info, entry); rc != YK_OK) return rc;
    // Without metadata a link is a small file holding its target, as a tree's links are.
    entry.isLink = writer->walk.metadata;
    entry.data.assign(target, target + std::strlen(target));
    return commitEntry(*writer, std::move(entry));
  });
}

int yk_writer_add_tree(yk_writer* writer, const char* source_dir, const char* name_prefix,
                       yk_write_event_fn on_event, void* user) {
  if (writer == nullptr) return YK_E_INVALID_ARGUMENT;
  return guardedCall(*writer, [&] { return addTree(*writer, source_dir, name_prefix, on_event, user); });
}

}  // extern "C"
