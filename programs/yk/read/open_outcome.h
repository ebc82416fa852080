// open_outcome.h: why an archive did not open, in terms a user can act on.
//
// The library's result codes say which layer gave up (a short read, a bad structure);
// yk looks at the file itself to tell the cases apart: an empty file, a file that is not
// an archive, one cut short, one whose header is damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/result_code.h"

namespace ykdec::tools::yk {

enum class OpenOutcome : uint8_t {
  opened,
  cannotOpen,  // the operand cannot be opened (error)
  isDirectory,
  cannotSpool,             // standard input or a FIFO could not be copied aside (error)
  readError,               // reading failed (error)
  empty,                   // no bytes at all
  notAnArchive,            // the first bytes are not the signature
  unsupportedVersion,      // the signature, then a major version other than 0 (version)
  truncated,               // shorter than its signature header or its header (size, expectedEnd)
  damagedSignatureHeader,  // the signature header's CRC does not match
  damagedHeader,           // the header is read whole but does not check out or parse
  damagedMetadata,         // the header parses, but its file metadata is invalid
  unsupportedFeatures,
  outOfMemory,
};

struct OpenReport {
  OpenOutcome outcome = OpenOutcome::opened;
  int error = 0;             // errno where one applies
  uint64_t size = 0;         // the archive's size in bytes
  uint64_t expectedEnd = 0;  // TRUNCATED: where the signature header or header was to end
  unsigned version = 0;      // UNSUPPORTED_VERSION: the major version found
};

/// Why opening failed with `code`, from the archive's first bytes (`head`, `headSize` of
/// them, at most 32 needed) and its size. `code` decides only once the file's own
/// shape is found sound.
[[nodiscard]] OpenReport classifyOpenFailure(ResultCode code, const uint8_t* head, size_t headSize,
                                             uint64_t size);

/// The report in words, as it follows "yk: ARCHIVE: ".
[[nodiscard]] std::string describeOpenReport(const OpenReport& report);

}  // namespace ykdec::tools::yk
