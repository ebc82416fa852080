// file_sink.h: an ArchiveSink that writes a temporary file beside the target and renames
// it into place only when the whole archive is written, so a failed run leaves no partial
// archive and an earlier file of that name untouched. An interrupt, hangup or termination
// signal removes the temporary file too. One sink may be open at a time.
#pragma once

#include <cstdio>
#include <string>

#include "writer/archive_writer.h"

namespace ykdec::tools {

class TempFileSink final : public ArchiveSink {
 public:
  TempFileSink() = default;
  TempFileSink(const TempFileSink&) = delete;
  TempFileSink& operator=(const TempFileSink&) = delete;
  /// Removes the temporary file unless commit() succeeded.
  ~TempFileSink() override;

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

}  // namespace ykdec::tools
