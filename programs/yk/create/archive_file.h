// archive_file.h: where yk create writes: a temporary file beside the target, renamed into
// place only once the whole archive is written, or for standard output a temporary file
// that is copied there at the end (the archive's signature header is rewritten last, so
// the archive cannot go to a pipe as it is made).
//
// A target that is a symbolic link is written through: the link stays, and the file it
// leads to is replaced. An existing file keeps its permission bits and, where the system
// allows, its owner and group. The new file is flushed to the disk before the rename and
// its directory after it, so that a crash leaves the old archive or the new, never neither.
//
// A failed run, whatever ends it, leaves no temporary file and any earlier file of the
// target's name untouched: the sink's destructor removes the file on errors and while an
// exception unwinds the stack, and an interrupt, hangup or termination signal removes it
// (and clears the progress line) before the process ends. The temporary file for standard
// output has no name from the start. SIGXFSZ is ignored, so a file-size limit shows up as
// a write error with its reason. One sink may be open at a time.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

#include "inputs/disk_walk.h"
#include "writer/archive_writer.h"

namespace ykdec::tools::yk {

using inputs::FileId;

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

  /// Creates the temporary file in the directory of `target`, or of the file it leads to
  /// when it is a symbolic link. False with error() set.
  [[nodiscard]] bool open(const std::string& target);
  /// Creates a temporary file without a name in $TMPDIR (or /tmp), for copyTo().
  [[nodiscard]] bool openUnnamed();
  bool append(const uint8_t* data, size_t size) override;
  bool rewrite(uint64_t offset, const uint8_t* data, size_t size) override;
  /// Flushes, closes and renames the temporary file to the target. False with error() set;
  /// the temporary file is then gone.
  [[nodiscard]] bool commit();
  /// After openUnnamed(): copies the whole archive to `fd`. False with error() set.
  [[nodiscard]] bool copyTo(int fd);
  /// Closes and removes the temporary file.
  void abandon();

  [[nodiscard]] uint64_t size() const { return size_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what);
  /// Creates the file from a mkstemp pattern; `named` false removes its name at once.
  bool create(const std::string& pattern, bool named, const std::string& shown);

  std::FILE* file_ = nullptr;
  std::string target_;
  std::string tempPath_;
  uint64_t size_ = 0;
  std::string error_;
};

}  // namespace ykdec::tools::yk
