// ykdec.hpp: a C++20 face over the C interface of ykdec.h.
//
// yk::Archive owns a handle and closes it when it goes; its entries are a
// range of yk::Entry values; buffers are std::span; every fallible call gives
// a yk::Result instead of throwing. The only allocations of this header are
// those of std::vector in Archive::read. Thread rules are those of ykdec.h:
// one Archive serves one thread at a time.
//
// yk::Writer owns a writer handle: it is finished by finish() and aborted by
// its destructor otherwise, so an archive that was not finished leaves
// nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ykdec.h"

namespace yk {

/// A value or a result code of ykdec.h.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  static Result failure(int code) { return Result(code, 0); }

  bool ok() const { return code_ == YK_OK; }
  explicit operator bool() const { return ok(); }
  int error() const { return code_; }
  const char* message() const { return yk_strerror(code_); }

  /// The value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

 private:
  Result(int code, int) : code_(code) {}
  std::optional<T> value_;
  int code_ = YK_OK;
};

/// A result code alone.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  static Result failure(int code) {
    Result r;
    r.code_ = code;
    return r;
  }
  static Result of(int code) { return failure(code); }

  bool ok() const { return code_ == YK_OK; }
  explicit operator bool() const { return ok(); }
  int error() const { return code_; }
  const char* message() const { return yk_strerror(code_); }

 private:
  int code_ = YK_OK;
};

enum class Kind { file = YK_KIND_FILE, directory = YK_KIND_DIRECTORY, symlink = YK_KIND_SYMLINK };

struct Time {
  int64_t seconds;
  uint32_t nanoseconds;
};

/// One entry's information; its strings live as long as the Archive.
class Entry {
 public:
  Entry() = default;
  Entry(uint32_t index, const yk_entry_info& info) : index_(index), info_(info) {}

  uint32_t index() const { return index_; }
  std::string_view name() const { return info_.name != nullptr ? info_.name : ""; }
  Kind kind() const { return static_cast<Kind>(info_.kind); }
  bool is_directory() const { return kind() == Kind::directory; }
  uint64_t size() const { return info_.size; }
  std::optional<uint32_t> crc() const { return has(YK_ENTRY_HAS_CRC, info_.crc); }
  std::optional<uint32_t> mode() const { return has(YK_ENTRY_HAS_MODE, info_.mode); }
  std::optional<Time> mtime() const {
    if ((info_.flags & YK_ENTRY_HAS_MTIME) == 0) return std::nullopt;
    return Time{info_.mtime_sec, info_.mtime_nsec};
  }
  std::optional<uint32_t> block() const {
    if (info_.block == YK_NONE) return std::nullopt;
    return info_.block;
  }
  std::optional<std::string_view> link_target() const {
    if (info_.link_target == nullptr) return std::nullopt;
    return std::string_view(info_.link_target);
  }
  const yk_entry_info& info() const { return info_; }

 private:
  std::optional<uint32_t> has(uint32_t flag, uint32_t value) const {
    if ((info_.flags & flag) == 0) return std::nullopt;
    return value;
  }
  uint32_t index_ = 0;
  yk_entry_info info_{};
};

class Archive {
 public:
  Archive() = default;
  Archive(Archive&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Archive& operator=(Archive&& other) noexcept {
    if (this != &other) {
      yk_close(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() { yk_close(handle_); }

  static Result<Archive> open(const char* path, const yk_allocator* allocator = nullptr) {
    return adopt([&](yk_archive** h) { return yk_open_path(path, allocator, h); });
  }
  static Result<Archive> open_fd(int fd, const yk_allocator* allocator = nullptr) {
    return adopt([&](yk_archive** h) { return yk_open_fd(fd, allocator, h); });
  }
  /// The bytes must outlive the Archive.
  static Result<Archive> open_memory(std::span<const std::byte> bytes,
                                     const yk_allocator* allocator = nullptr) {
    return adopt([&](yk_archive** h) {
      return yk_open_memory(bytes.data(), bytes.size(), allocator, h);
    });
  }
  static Result<Archive> open_io(const yk_io& io, const yk_allocator* allocator = nullptr) {
    return adopt([&](yk_archive** h) { return yk_open_callbacks(&io, allocator, h); });
  }

  /// The C handle, for calls this header does not wrap.
  yk_archive* handle() const { return handle_; }
  uint32_t size() const { return yk_entry_count(handle_); }

  Result<Entry> entry(uint32_t index) const {
    yk_entry_info info;
    if (const int rc = yk_entry(handle_, index, &info); rc != YK_OK)
      return Result<Entry>::failure(rc);
    return Entry(index, info);
  }
  Result<uint32_t> find(const char* name) const {
    uint32_t index = 0;
    if (const int rc = yk_find(handle_, name, &index); rc != YK_OK)
      return Result<uint32_t>::failure(rc);
    return index;
  }

  /// The entries in the archive's order.
  class Iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(yk_archive* handle, uint32_t index) : handle_(handle), index_(index) {}
    /// A link whose target cannot be decoded still gives its other fields;
    /// Archive::entry() tells the code.
    Entry operator*() const {
      yk_entry_info info{};
      (void)yk_entry(handle_, index_, &info);
      return Entry(index_, info);
    }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    void operator++(int) { ++index_; }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    yk_archive* handle_ = nullptr;
    uint32_t index_ = 0;
  };
  struct Entries {
    yk_archive* handle;
    Iterator begin() const { return Iterator(handle, 0); }
    Iterator end() const { return Iterator(handle, yk_entry_count(handle)); }
  };
  Entries entries() const { return Entries{handle_}; }

  /// Copies the entry's bytes into `buffer`; gives their number.
  Result<size_t> extract(uint32_t index, std::span<std::byte> buffer) const {
    size_t size = 0;
    if (const int rc = yk_extract(handle_, index, buffer.data(), buffer.size(), &size); rc != YK_OK)
      return Result<size_t>::failure(rc);
    return size;
  }
  /// The entry's bytes in a new vector.
  Result<std::vector<std::byte>> read(uint32_t index) const {
    const Result<Entry> e = entry(index);
    if (!e) return Result<std::vector<std::byte>>::failure(e.error());
    std::vector<std::byte> bytes(static_cast<size_t>(e->size()));
    const Result<size_t> got = extract(index, bytes);
    if (!got) return Result<std::vector<std::byte>>::failure(got.error());
    return bytes;
  }
  /// Hands the bytes to `sink(std::span<const std::byte>)` in pieces; a
  /// non-zero int from the sink stops and is the result's code.
  template <typename Sink>
  Result<void> extract_to(uint32_t index, Sink&& sink) const {
    auto call = [](void* user, const void* data, size_t size) -> int {
      return (*static_cast<Sink*>(user))(
          std::span<const std::byte>(static_cast<const std::byte*>(data), size));
    };
    return Result<void>::of(yk_extract_to(handle_, index, call, &sink));
  }
  Result<void> test(uint32_t index) const { return Result<void>::of(yk_test(handle_, index)); }
  Result<void> test_all() const { return Result<void>::of(yk_test_all(handle_)); }
  /// Recreates all entries (an empty `entries`: see extract_all) or the
  /// given ones below `dest_dir`, by yk_extract_tree's safety rules.
  Result<void> extract_tree(const char* dest_dir, std::span<const uint32_t> entries,
                            const yk_extract_options* options = nullptr) const {
    return Result<void>::of(
        yk_extract_tree(handle_, dest_dir, entries.data() != nullptr ? entries.data() : &NO_ENTRY,
                        entries.size(), options));
  }
  Result<void> extract_all(const char* dest_dir, const yk_extract_options* options = nullptr) const {
    return Result<void>::of(yk_extract_tree(handle_, dest_dir, nullptr, 0, options));
  }
  yk_error_info last_error() const {
    yk_error_info info{YK_OK, YK_NONE, YK_NONE};
    (void)yk_last_error(handle_, &info);
    return info;
  }

 private:
  static constexpr uint32_t NO_ENTRY = 0;  // where an empty selection points
  explicit Archive(yk_archive* handle) : handle_(handle) {}
  template <typename Open>
  static Result<Archive> adopt(Open open) {
    yk_archive* handle = nullptr;
    if (const int rc = open(&handle); rc != YK_OK) return Result<Archive>::failure(rc);
    return Archive(handle);
  }
  yk_archive* handle_ = nullptr;
};

/// The stored name and, when given, the permissions and time of a new entry.
inline yk_write_info write_info(const char* name, std::optional<uint32_t> mode = std::nullopt,
                                std::optional<Time> mtime = std::nullopt) {
  yk_write_info info{};
  info.name = name;
  if (mode) {
    info.flags |= YK_ENTRY_HAS_MODE;
    info.mode = *mode;
  }
  if (mtime) {
    info.flags |= YK_ENTRY_HAS_MTIME;
    info.mtime_sec = mtime->seconds;
    info.mtime_nsec = mtime->nanoseconds;
  }
  return info;
}

class Writer {
 public:
  Writer() = default;
  Writer(Writer&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Writer& operator=(Writer&& other) noexcept {
    if (this != &other) {
      yk_writer_abort(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  /// An unfinished archive is dropped.
  ~Writer() { yk_writer_abort(handle_); }

  static Result<Writer> open(const char* path, const yk_write_options* options = nullptr) {
    return adopt([&](yk_writer** h) { return yk_writer_open_path(path, options, h); });
  }
  static Result<Writer> open_fd(int fd, const yk_write_options* options = nullptr) {
    return adopt([&](yk_writer** h) { return yk_writer_open_fd(fd, options, h); });
  }
  static Result<Writer> open_io(const yk_write_io& io, const yk_write_options* options = nullptr) {
    return adopt([&](yk_writer** h) { return yk_writer_open_callbacks(&io, options, h); });
  }

  /// The C handle, for calls this header does not wrap; null once finished.
  yk_writer* handle() const { return handle_; }

  Result<void> add_path(const char* name, const char* source_path) {
    return Result<void>::of(yk_writer_add_path(handle_, name, source_path));
  }
  Result<void> add_buffer(const yk_write_info& info, std::span<const std::byte> data) {
    return Result<void>::of(yk_writer_add_buffer(handle_, &info, data.data(), data.size()));
  }
  /// `read` and `user` must stay valid until finish().
  Result<void> add_stream(const yk_write_info& info, yk_read_fn read, void* user, uint64_t size) {
    return Result<void>::of(yk_writer_add_stream(handle_, &info, read, user, size));
  }
  Result<void> add_directory(const yk_write_info& info) {
    return Result<void>::of(yk_writer_add_directory(handle_, &info));
  }
  Result<void> add_symlink(const yk_write_info& info, const char* target) {
    return Result<void>::of(yk_writer_add_symlink(handle_, &info, target));
  }
  /// `on_event` and `user` must stay valid until finish().
  Result<void> add_tree(const char* source_dir, const char* name_prefix = nullptr,
                        yk_write_event_fn on_event = nullptr, void* user = nullptr) {
    return Result<void>::of(yk_writer_add_tree(handle_, source_dir, name_prefix, on_event, user));
  }

  /// Writes the archive; the Writer is empty afterwards, whatever the result.
  Result<void> finish() { return Result<void>::of(yk_writer_finish(std::exchange(handle_, nullptr))); }
  void abort() { yk_writer_abort(std::exchange(handle_, nullptr)); }

  yk_write_error last_error() const {
    yk_write_error error{YK_OK, 0, ""};
    (void)yk_writer_last_error(handle_, &error);
    return error;
  }

 private:
  explicit Writer(yk_writer* handle) : handle_(handle) {}
  template <typename Open>
  static Result<Writer> adopt(Open open) {
    yk_writer* handle = nullptr;
    if (const int rc = open(&handle); rc != YK_OK) return Result<Writer>::failure(rc);
    return Writer(handle);
  }
  yk_writer* handle_ = nullptr;
};

}  // namespace yk
