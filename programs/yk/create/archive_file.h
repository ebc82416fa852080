// archive_file.h: where yk create writes: a temporary file beside the target, renamed into
// place only once the whole archive is written.
//
// A failed run, whatever ends it, leaves no temporary file and any earlier file of the
// target's name untouched: the sink's destructor removes the file on errors and while an
// exception unwinds the stack, and an interrupt, hangup or termination signal removes it
// before the process ends. SIGXFSZ is ignored, so a file-size limit shows up as a write
// error with its reason. One sink may be open at a time.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

#include "writer/archive_writer.h"

namespace ykdec::tools::yk {

/// Identity of a file on its file system.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// Whether `target` may be written. An existing file is replaced only when it starts with
/// the Yk signature or `force` is set; a directory never. Returns the message that refuses,
/// or nothing; `existing` receives the identity of the file there, if any.
[[nodiscard]] std::optional<std::string> checkTarget(const std::string& target, bool force,
                                                     std::optional<FileId>& existing);

class TempArchiveSink final : public ArchiveSink {
 public:
  TempArchiveSink() = default;
  TempArchiveSink(const TempArchiveSink&) = delete;
  TempArchiveSink& operator=(const TempArchiveSink&) = delete;
  /// Removes the temporary file unless commit() succeeded.
  ~TempArchiveSink() override;

  /// Creates the temporary file in the directory of `target`. False with error() set.
  [[nodiscard]] bool open(const std::string& target);
  bool append(const uint8_t* data, size_t size) override;
  bool rewrite(uint64_t offset, const uint8_t* data, size_t size) override;
  /// Flushes, closes and renames the temporary file to the target. False with error() set;
  /// the temporary file is then gone.
  [[nodiscard]] bool commit();
  /// Closes and removes the temporary file.
  void abandon();

  [[nodiscard]] uint64_t size() const { return size_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what);

  std::FILE* file_ = nullptr;
  std::string target_;
  std::string tempPath_;
  uint64_t size_ = 0;
  std::string error_;
};

}  // namespace ykdec::tools::yk
