// capi_errors.cpp: the version, the texts of the result codes and the
// failure detail a handle keeps.
#include "capi/archive_handle.h"
#include "capi/ykdec.h"
#include "io/result_code.h"

// The interface's codes are the library's own where they overlap.
static_assert(YK_E_CORRUPT_DATA == ykdec::RES_CORRUPT_DATA && YK_E_NO_MEMORY == ykdec::RES_NO_MEMORY &&
              YK_E_UNSUPPORTED == ykdec::RES_UNSUPPORTED && YK_E_FAIL == ykdec::RES_FAIL &&
              YK_E_BAD_ARCHIVE == ykdec::RES_BAD_ARCHIVE);

namespace ykdec::capi {

// Needs archive.stream to be set, which is why openHandle calls it only after attach has
// succeeded. With a kept callback value of 7, an rc of RES_FAIL becomes 7, both in the return
// value and in lastError.
int finishCall(yk_archive& archive, int rc, uint32_t entry, uint32_t block) {
  int& failure = archive.stream->callbackFailure;
  if (rc != YK_OK && failure != 0) rc = failure;
  // Cleared after a success too: the streams keep only the first value, and one left over would
  // replace the code of a later, unrelated failure.
  failure = 0;
  // A success leaves the earlier record standing, so lastError describes the last recorded
  // failure, not the last call.
  if (rc != YK_OK) archive.lastError = {rc, entry, block};
  return rc;
}

}  // namespace ykdec::capi

extern "C" {

const char* yk_version(void) { return YK_VERSION_STRING; }

const char* yk_strerror(int code) {
  switch (code) {
    case YK_OK: return "no error";
    case YK_E_CORRUPT_DATA: return "packed data is corrupt";
    case YK_E_NO_MEMORY: return "can not allocate memory";
    case YK_E_UNSUPPORTED: return "unsupported archive feature";
    case YK_E_FAIL: return "data or I/O failure (a CRC or size mismatch, a read error)";
    case YK_E_BAD_ARCHIVE: return "not a valid archive";
    case YK_E_INVALID_ARGUMENT: return "invalid argument";
    case YK_E_RANGE: return "entry index out of range";
    case YK_E_BUFFER_TOO_SMALL: return "buffer too small for the entry";
    case YK_E_OPEN: return "can not open the archive file";
    case YK_E_NOT_FOUND: return "no entry of that name";
    case YK_E_INCOMPLETE: return "some entries were not extracted";
    case YK_E_DESTINATION: return "can not open the destination folder";
    case YK_E_BAD_NAME: return "name can not be stored";
    case YK_E_DUPLICATE_NAME: return "an entry of that name was added before";
    case YK_E_WRITE: return "can not write the archive";
    case YK_E_SOURCE: return "an input can not be stored or read";
    case YK_E_TOO_LARGE: return "too large for an archive";
    case YK_E_EXISTS: return "the archive file exists";
    // A callback's own value lands here unless it equals one of the codes above, in which case it
    // gets that code's text.
    default: return "unknown error";
  }
}

// Reading does not clear the record, and a handle with no recorded failure gives YK_OK. `info` may
// be null when the code alone is wanted.
int yk_last_error(const yk_archive* archive, yk_error_info* info) {
  if (archive == nullptr) return YK_E_INVALID_ARGUMENT;
  if (info != nullptr) *info = archive->lastError;
  return archive->lastError.code;
}

}  // extern "C"
