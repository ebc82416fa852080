// open_outcome.cpp: the signature header looked at again after a failed open.
#include "yk/read/open_outcome.h"

#include <cstring>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

uint64_t littleEndian(const uint8_t* bytes, unsigned count) {
  uint64_t value = 0;
  for (unsigned i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

OpenReport report(OpenOutcome outcome, uint64_t size) {
  OpenReport r;
  r.outcome = outcome;
  r.size = size;
  return r;
}

}  // namespace

OpenReport classifyOpenFailure(ResultCode code, const uint8_t* head, size_t headSize,
                               uint64_t size) {
  if (code == RES_NO_MEMORY) return report(OpenOutcome::OUT_OF_MEMORY, size);
  if (size == 0) return report(OpenOutcome::EMPTY, size);
  const size_t have = headSize < SIGNATURE_HEADER_SIZE ? headSize : SIGNATURE_HEADER_SIZE;
  const size_t signatureBytes = have < sizeof SIGNATURE ? have : sizeof SIGNATURE;
  if (std::memcmp(head, SIGNATURE, signatureBytes) != 0) return report(OpenOutcome::NOT_AN_ARCHIVE, size);
  if (have > sizeof SIGNATURE && head[6] != 0) {
    OpenReport r = report(OpenOutcome::UNSUPPORTED_VERSION, size);
    r.version = head[6];
    return r;
  }
  if (have < SIGNATURE_HEADER_SIZE) {
    OpenReport r = report(OpenOutcome::TRUNCATED, size);
    r.expectedEnd = SIGNATURE_HEADER_SIZE;
    return r;
  }
  if (!crcCheckBuffer(static_cast<uint32_t>(littleEndian(head + 8, 4)), head + 12, 20))
    return report(OpenOutcome::DAMAGED_SIGNATURE_HEADER, size);
  const uint64_t offset = littleEndian(head + 12, 8);
  const uint64_t headerSize = littleEndian(head + 20, 8);
  const uint64_t room = UINT64_MAX - SIGNATURE_HEADER_SIZE;
  const uint64_t end = offset > room || headerSize > room - offset
                           ? UINT64_MAX
                           : SIGNATURE_HEADER_SIZE + offset + headerSize;
  if (headerSize != 0 && end > size) {
    OpenReport r = report(OpenOutcome::TRUNCATED, size);
    r.expectedEnd = end;
    return r;
  }
  if (headerSize != 0 && SIGNATURE_HEADER_SIZE + offset >= 0x80000000u)
    return report(OpenOutcome::BEYOND_READ_LIMIT, size);
  if (code == RES_UNSUPPORTED) return report(OpenOutcome::UNSUPPORTED_FEATURES, size);
  return report(OpenOutcome::DAMAGED_HEADER, size);
}

std::string describeOpenReport(const OpenReport& r) {
  const std::string reason = r.error != 0 ? std::strerror(r.error) : "";
  switch (r.outcome) {
    case OpenOutcome::OPENED: return {};
    case OpenOutcome::CANNOT_OPEN: return fillText(text::CANNOT_OPEN, {reason});
    case OpenOutcome::IS_DIRECTORY: return text::IS_DIRECTORY;
    case OpenOutcome::CANNOT_SPOOL: return fillText(text::CANNOT_SPOOL, {reason});
    case OpenOutcome::READ_ERROR: return fillText(text::READ_ERROR, {reason});
    case OpenOutcome::EMPTY: return text::EMPTY_FILE;
    case OpenOutcome::NOT_AN_ARCHIVE: return text::NOT_AN_ARCHIVE;
    case OpenOutcome::UNSUPPORTED_VERSION:
      return fillText(text::UNSUPPORTED_VERSION, {std::to_string(r.version)});
    case OpenOutcome::TRUNCATED:
      return fillText(r.expectedEnd == SIGNATURE_HEADER_SIZE ? text::TRUNCATED_SIGNATURE
                                                             : text::TRUNCATED_HEADER,
                      {std::to_string(r.size), std::to_string(r.expectedEnd)});
    case OpenOutcome::DAMAGED_SIGNATURE_HEADER: return text::DAMAGED_SIGNATURE_HEADER;
    case OpenOutcome::BEYOND_READ_LIMIT: return text::BEYOND_READ_LIMIT;
    case OpenOutcome::DAMAGED_HEADER: return text::DAMAGED_HEADER;
    case OpenOutcome::DAMAGED_METADATA: return text::DAMAGED_METADATA;
    case OpenOutcome::UNSUPPORTED_FEATURES: return text::UNSUPPORTED_FEATURES;
    case OpenOutcome::OUT_OF_MEMORY: return text::OUT_OF_MEMORY;
  }
  return {};
}

}  // namespace ykdec::tools::yk
