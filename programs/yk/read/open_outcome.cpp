// open_outcome.cpp: the signature header looked at again after a failed open.
#include "yk/read/open_outcome.h"

#include <cstring>

#include "archive/archive_open.h"
#include "crc/crc32.h"
#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

// Works out why an archive did not open and puts the answer into words. classifyOpenFailure goes
// through the signature header from front to back, and its later tests rely on the earlier ones
// having passed; apart from running out of memory, the library's result code settles only what is
// left. describeOpenReport then turns a report into message text, whether it was built here or
// filled in by OpenedArchive::load.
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
  // Running out of memory says nothing about the file, so it is settled before the bytes are
  // looked at.
  if (code == RES_NO_MEMORY) return report(OpenOutcome::outOfMemory, size);
  if (size == 0) return report(OpenOutcome::empty, size);
  const size_t have = headSize < SIGNATURE_HEADER_SIZE ? headSize : SIGNATURE_HEADER_SIZE;
  // Only the bytes present are compared, so a 3-byte file holding 59 6B BC goes on to be reported
  // as truncated, not as foreign.
  const size_t signatureBytes = have < sizeof SIGNATURE ? have : sizeof SIGNATURE;
  if (std::memcmp(head, SIGNATURE, signatureBytes) != 0)
    return report(OpenOutcome::notAnArchive, size);
  // The version is tested before length and CRC, so an archive of another major version is named
  // as such even when it is cut short after byte 6.
  if (have > sizeof SIGNATURE && head[6] != 0) {
    OpenReport r = report(OpenOutcome::unsupportedVersion, size);
    r.version = head[6];
    return r;
  }
  if (have < SIGNATURE_HEADER_SIZE) {
    OpenReport r = report(OpenOutcome::truncated, size);
    r.expectedEnd = SIGNATURE_HEADER_SIZE;
    return r;
  }
  // The CRC stored in bytes 8 to 11 covers bytes 12 to 31; offset and size below mean nothing
  // until it matches.
  if (!crcCheckBuffer(static_cast<uint32_t>(littleEndian(head + 8, 4)), head + 12, 20))
    return report(OpenOutcome::damagedSignatureHeader, size);
  const uint64_t offset = littleEndian(head + 12, 8);
  const uint64_t headerSize = littleEndian(head + 20, 8);
  const uint64_t room = UINT64_MAX - SIGNATURE_HEADER_SIZE;
  // The offset counts from the end of the signature header. With offset 100 and size 50 the end is
  // 182, so a file of 150 bytes is truncated; a sum that would wrap becomes UINT64_MAX instead of
  // a small, plausible end.
  const uint64_t end = offset > room || headerSize > room - offset
                           ? UINT64_MAX
                           : SIGNATURE_HEADER_SIZE + offset + headerSize;
  if (headerSize != 0 && end > size) {
    OpenReport r = report(OpenOutcome::truncated, size);
    r.expectedEnd = end;
    return r;
  }
  if (code == RES_UNSUPPORTED) return report(OpenOutcome::unsupportedFeatures, size);
  return report(OpenOutcome::damagedHeader, size);
}

std::string describeOpenReport(const OpenReport& r) {
  // An error of 0 leaves the reason empty, as strerror(0) would still return a text.
  const std::string reason = r.error != 0 ? std::strerror(r.error) : "";
  switch (r.outcome) {
    case OpenOutcome::opened:
      return {};
    case OpenOutcome::cannotOpen:
      return fillText(text::CANNOT_OPEN, {reason});
    case OpenOutcome::isDirectory:
      return text::IS_DIRECTORY;
    case OpenOutcome::cannotSpool:
      return fillText(text::CANNOT_SPOOL, {reason});
    case OpenOutcome::readError:
      return fillText(text::READ_ERROR, {reason});
    case OpenOutcome::empty:
      return text::EMPTY_FILE;
    case OpenOutcome::notAnArchive:
      return text::NOT_AN_ARCHIVE;
    case OpenOutcome::unsupportedVersion:
      return fillText(text::UNSUPPORTED_VERSION, {std::to_string(r.version)});
    case OpenOutcome::truncated:
      // An end of 32 can only mean the signature header here: a truncated header has a non-zero
      // size and so ends beyond 32.
      return fillText(r.expectedEnd == SIGNATURE_HEADER_SIZE ? text::TRUNCATED_SIGNATURE
                                                             : text::TRUNCATED_HEADER,
                      {std::to_string(r.size), std::to_string(r.expectedEnd)});
    case OpenOutcome::damagedSignatureHeader:
      return text::DAMAGED_SIGNATURE_HEADER;
    case OpenOutcome::damagedHeader:
      return text::DAMAGED_HEADER;
    case OpenOutcome::damagedMetadata:
      return text::DAMAGED_METADATA;
    case OpenOutcome::unsupportedFeatures:
      return text::UNSUPPORTED_FEATURES;
    case OpenOutcome::outOfMemory:
      return text::OUT_OF_MEMORY;
  }
  return {};
}

}  // namespace ykdec::tools::yk
