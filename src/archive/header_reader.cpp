// header_reader.cpp: the header field primitives.
#include "archive/header_reader.h"

#include "archive/catalogue.h"

namespace ykdec {

namespace {

// Takes one byte; the caller has checked that one remains.
uint8_t takeByte(HeaderCursor& c) {
  const uint8_t b = *c.next++;
  --c.remaining;
  return b;
}

}  // namespace

ResultCode cursorReadBytes(HeaderCursor& c, uint8_t* dest, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    YK_FAIL_IF(c.remaining == 0, RES_BAD_ARCHIVE);
    dest[i] = takeByte(c);
  }
  return RES_OK;
}

ResultCode cursorReadUInt32(HeaderCursor& c, uint32_t& value) {
  uint8_t b[4];
  YK_RETURN_IF_ERROR(cursorReadBytes(c, b, 4));
  value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return RES_OK;
}

ResultCode cursorReadNumber(HeaderCursor& c, uint64_t& value) {
  YK_FAIL_IF(c.remaining == 0, RES_BAD_ARCHIVE);
  const uint8_t first = takeByte(c);
  value = 0;
  uint32_t mask = 0x80;
  uint32_t n = 0;
  // Each leading 1-bit of the first byte announces one more low byte.
  while ((first & mask) != 0) {
    YK_FAIL_IF(c.remaining == 0, RES_BAD_ARCHIVE);
    value |= static_cast<uint64_t>(takeByte(c)) << (8 * n);
    mask >>= 1;
    ++n;
    if (n == 8) return RES_OK;  // first byte 0xFF: eight bytes, no high part
  }
  // The bits below the first 0-bit sit right above the low bytes.
  value |= static_cast<uint64_t>(first & (mask - 1)) << (8 * n);
  return RES_OK;
}

ResultCode cursorReadSmallNumber(HeaderCursor& c, uint32_t& value) {
  uint64_t v = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(c, v));
  YK_FAIL_IF(v >= SMALL_NUMBER_LIMIT, RES_UNSUPPORTED);
  value = static_cast<uint32_t>(v);
  return RES_OK;
}

ResultCode cursorSkip(HeaderCursor& c, uint64_t size) {
  YK_FAIL_IF(size > c.remaining, RES_BAD_ARCHIVE);
  c.next += size;
  c.remaining -= static_cast<uint32_t>(size);
  return RES_OK;
}

ResultCode cursorSkipProperty(HeaderCursor& c) {
  uint64_t size = 0;
  YK_RETURN_IF_ERROR(cursorReadNumber(c, size));
  return cursorSkip(c, size);
}

ResultCode cursorSkipArchiveProps(HeaderCursor& c) {
  for (;;) {
    uint64_t id = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
    if (id == ID_END) return RES_OK;
    YK_RETURN_IF_ERROR(cursorSkipProperty(c));
  }
}

ResultCode cursorSkipUntilId(HeaderCursor& c, uint64_t wanted) {
  for (;;) {
    uint64_t id = 0;
    YK_RETURN_IF_ERROR(cursorReadNumber(c, id));
    if (id == wanted) return RES_OK;
    YK_FAIL_IF(id == ID_END, RES_BAD_ARCHIVE);
    YK_RETURN_IF_ERROR(cursorSkipProperty(c));
  }
}

ResultCode cursorReadBitVector(HeaderCursor& c, uint32_t count, uint8_t*& out,
                               Allocator& allocator) {
  // A vector that cannot be complete would fail once the bytes ran out;
  // failing first keeps a hostile count from sizing a huge array.
  YK_FAIL_IF((static_cast<uint64_t>(count) + 7) / 8 > c.remaining, RES_BAD_ARCHIVE);
  YK_RETURN_IF_ERROR(allocArrayOf(out, count, allocator));
  uint8_t byte = 0;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (mask == 0) {
      byte = takeByte(c);
      mask = 0x80;
    }
    out[i] = (byte & mask) != 0 ? 1 : 0;
    mask >>= 1;
  }
  return RES_OK;
}

ResultCode cursorReadDefinedVector(HeaderCursor& c, uint32_t count, uint8_t*& out,
                                   Allocator& allocator) {
  YK_FAIL_IF(c.remaining == 0, RES_BAD_ARCHIVE);
  const uint8_t allDefined = takeByte(c);
  if (allDefined == 0) return cursorReadBitVector(c, count, out, allocator);
  YK_RETURN_IF_ERROR(allocArrayOf(out, count, allocator));
  for (uint32_t i = 0; i < count; ++i) out[i] = 1;
  return RES_OK;
}

ResultCode cursorReadCrcList(HeaderCursor& c, uint32_t count, uint8_t*& defined, uint32_t*& crcs,
                             Allocator& allocator) {
  YK_RETURN_IF_ERROR(cursorReadDefinedVector(c, count, defined, allocator));
  uint64_t definedCount = 0;
  for (uint32_t i = 0; i < count; ++i) definedCount += defined[i];
  // Every defined item needs four bytes of its own.
  YK_FAIL_IF(definedCount * 4 > c.remaining, RES_BAD_ARCHIVE);
  YK_RETURN_IF_ERROR(allocArrayOf(crcs, count, allocator));
  for (uint32_t i = 0; i < count; ++i) {
    crcs[i] = 0;  // undefined slots stay 0 rather than hold stale bytes
    if (defined[i] != 0) YK_RETURN_IF_ERROR(cursorReadUInt32(c, crcs[i]));
  }
  return RES_OK;
}

ResultCode cursorReadExternalByte(HeaderCursor& c) {
  YK_FAIL_IF(c.remaining == 0, RES_BAD_ARCHIVE);
  YK_FAIL_IF(takeByte(c) != 0, RES_BAD_ARCHIVE);
  return RES_OK;
}

}  // namespace ykdec
