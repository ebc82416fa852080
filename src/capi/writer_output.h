// writer_output.h: where a yk_writer puts its archive: a temporary file renamed into place,
// a file descriptor, or the caller's callbacks.
//
// Each output is an ArchiveSink that also knows how to end: commit() makes the written
// bytes the archive, abandon() drops them. A failure keeps its code, errno and message for
// the writer to report; a callback's own non-zero value is the code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capi/ykdec.h"
#include "inputs/disk_walk.h"
#include "writer/archive_writer.h"

namespace ykdec::capi {

struct OutputFailure {
  int code = YK_OK;
  int sysErrno = 0;
  std::string message;
};

class WriterOutput : public tools::ArchiveSink {
 public:
  /// Makes what was written the archive; false with failure() set.
  [[nodiscard]] virtual bool commit() = 0;
  /// Drops what was written, as far as the output allows. Called at most once, instead of
  /// commit or after a failed one.
  virtual void abandon() = 0;
  /// Files the walk must never take: the archive being written.
  [[nodiscard]] virtual std::vector<inputs::FileId> ownFiles() const { return {}; }

  [[nodiscard]] const OutputFailure& failure() const { return failure_; }
  [[nodiscard]] uint64_t size() const { return size_; }

 protected:
  bool fail(int code, int sysErrno, std::string message);
  uint64_t size_ = 0;  // bytes appended

 private:
  OutputFailure failure_;
};

/// Writes through a descriptor, buffered; rewrites with pwrite. `base` is the offset of the
/// archive's first byte.
class DescriptorOutput : public WriterOutput {
 public:
  DescriptorOutput(int fd, uint64_t base, std::string shownName)
      : fd_(fd), base_(base), shownName_(std::move(shownName)) {}

  bool append(const uint8_t* data, size_t size) override;
  bool rewrite(uint64_t offset, const uint8_t* data, size_t size) override;
  bool commit() override;
  void abandon() override {}
  [[nodiscard]] std::vector<inputs::FileId> ownFiles() const override;

 protected:
  bool flush();
  bool writeAt(uint64_t position, const uint8_t* data, size_t size);

  int fd_;
  uint64_t base_;
  std::string shownName_;  // for messages

 private:
  std::vector<uint8_t> buffer_;  // appended bytes not yet written
};

/// A temporary file beside `target`, renamed to it by commit() after an fsync.
class TemporaryFileOutput final : public DescriptorOutput {
 public:
  ~TemporaryFileOutput() override { abandon(); }

  /// Creates the temporary file; a failure in `failure`.
  static int create(const std::string& target, bool noReplace, TemporaryFileOutput** out,
                    OutputFailure& failure);

  bool commit() override;
  void abandon() override;
  [[nodiscard]] std::vector<inputs::FileId> ownFiles() const override;

 private:
  TemporaryFileOutput(int fd, std::string target, std::string tempPath, bool noReplace)
      : DescriptorOutput(fd, 0, target), target_(std::move(target)),
        tempPath_(std::move(tempPath)), noReplace_(noReplace) {}

  std::string target_;
  std::string tempPath_;  // empty once renamed or removed
  bool noReplace_;
};

/// The caller's write and seek callbacks.
class CallbackOutput final : public WriterOutput {
 public:
  explicit CallbackOutput(const yk_write_io& io) : io_(io) {}
  ~CallbackOutput() override;

  bool append(const uint8_t* data, size_t size) override;
  bool rewrite(uint64_t offset, const uint8_t* data, size_t size) override;
  bool commit() override;
  void abandon() override {}

 private:
  bool moveTo(uint64_t position);
  bool write(const uint8_t* data, size_t size);

  yk_write_io io_;
  uint64_t position_ = 0;
};

}  // namespace ykdec::capi
