// archive_input.h: the archive that list, test and extract read, as one descriptor that
// any number of streams read at their own positions.
//
// The format is read from its end (the signature header points at the header, which
// points back at the blocks), so the archive must be seekable. A regular file or block
// device is read where it is; standard input ("-") and a FIFO given by name are first
// copied to a temporary file that has no name from the moment it is made, so that no
// way out of the program, a signal included, can leave it behind.
#pragma once

#include <cstdint>
#include <string>

#include "io/in_stream.h"
#include "parallel/block_reader.h"

namespace ykdec::tools::yk {

class ArchiveInput {
 public:
  ArchiveInput() = default;
  ~ArchiveInput();
  ArchiveInput(const ArchiveInput&) = delete;
  ArchiveInput& operator=(const ArchiveInput&) = delete;

  enum class Result : uint8_t {
    ok,
    cannotOpen,  // open or fstat failed (error)
    isDirectory,
    cannotSpool,  // standard input or a FIFO could not be copied (error)
  };
  /// Opens the ARCHIVE operand: "-" is standard input, anything else a path.
  [[nodiscard]] Result open(const std::string& operand);

  [[nodiscard]] int descriptor() const { return fd_; }
  [[nodiscard]] uint64_t size() const { return size_; }
  [[nodiscard]] int error() const { return error_; }

 private:
  [[nodiscard]] Result spool(int from);

  int fd_ = -1;
  uint64_t size_ = 0;
  int error_ = 0;
};

/// Reads the archive with pread from its own position, into a buffer of its own.
class ArchiveStream final : public InStream {
 public:
  explicit ArchiveStream(int fd) : fd_(fd) {}
  [[nodiscard]] ResultCode read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) override;
  [[nodiscard]] ResultCode seek(uint32_t pos) override;
  [[nodiscard]] ResultCode seek64(uint64_t pos) override;
  /// The errno of the first failed read, 0 when none failed.
  [[nodiscard]] int readError() const { return readError_; }

 private:
  static constexpr uint32_t BUFFER_SIZE = 64 * 1024;
  int fd_;
  uint64_t position_ = 0;
  int readError_ = 0;
  uint8_t buffer_[BUFFER_SIZE];
};

/// Hands the block reader's workers one ArchiveStream each over the same descriptor.
class ArchiveStreamSource final : public StreamSource {
 public:
  explicit ArchiveStreamSource(int fd) : fd_(fd) {}
  InStream* openStream() override;
  void closeStream(InStream* stream) override;

 private:
  int fd_;
};

}  // namespace ykdec::tools::yk
