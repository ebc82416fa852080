// file_in_stream.cpp: reads and seeks of the archive file.
#include "io/file_in_stream.h"

namespace ykdec {

ResultCode FileInStream::read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) {
  const uint32_t wanted = maxSize < READ_CHUNK_SIZE ? maxSize : READ_CHUNK_SIZE;
  const size_t count = wanted == 0 ? 0 : std::fread(readBuffer, 1, wanted, file);
  *buf = readBuffer;
  if (got != nullptr) *got = static_cast<uint32_t>(count);
  return RES_OK;
}

ResultCode FileInStream::seek(uint32_t pos) {
  // The file layer takes a signed 32-bit offset: 2^31 and beyond cannot be
  // expressed.
  if (pos >= 0x80000000u) return RES_FAIL;
  if (std::fseek(file, static_cast<long>(pos), SEEK_SET) != 0) return RES_FAIL;
  return RES_OK;
}

}  // namespace ykdec
