// header_builder.cpp: byte-level building blocks of Yk headers and signature headers.
#include "writer/header_builder.h"

#include <algorithm>

#include "crc/crc32.h"

namespace ykdec::tools {

// Encodes header fields as bytes and assembles them into signature headers and whole archives.
// numberFollowingBytes finds the smallest width of a number (0 for 127, 1 for 128),
// encodeNumberWidth lays the bytes out, and encodeNumber adds the padding that HeaderBuilder
// applies in number. The builder's methods append to one shared vector, so the order of calls is
// the order of the fields, until take empties it. wrapHeader relies on signatureHeader, and both
// get their CRCs from writerCrc.
uint32_t numberFollowingBytes(uint64_t value) {
  // With n following bytes the first byte keeps 7 - n value bits (none for n >= 7), so the
  // largest value of width n is 2^(8n + 7 - n) - 1 = 2^(7n + 7) - 1 for n < 8.
  for (uint32_t n = 0; n < 8; ++n) {
    const uint32_t bits = 7 * n + 7;
    if (bits >= 64 || value < (uint64_t{1} << bits)) return n;
  }
  // Values from 2^56 up do not fit the 56 bits of n = 7 and take all eight following bytes.
  return 8;
}

std::vector<uint8_t> encodeNumberWidth(uint64_t value, uint32_t followingBytes) {
  // Raising the width to the minimum keeps a too small request from cutting off high bits of the
  // value.
  uint32_t n = std::max(followingBytes, numberFollowingBytes(value));
  n = std::min<uint32_t>(n, 8);
  std::vector<uint8_t> out;
  out.reserve(1 + n);
  // Leading 1-bits count the following bytes; the bits below the first 0-bit hold the
  // value's high part (none when n is 7 or 8).
  const uint8_t prefix = static_cast<uint8_t>(0xFF00u >> n);
  uint8_t high = 0;
  // For 300 (0x12C) and n = 1 the prefix is 0x80 and the high part 0x01, giving 0x81 0x2C; with n
  // = 2 the result is 0xC0 0x2C 0x01. The test also avoids a shift by 64 when n is 8, which would
  // be undefined.
  if (n < 7) high = static_cast<uint8_t>(value >> (8 * n));
  out.push_back(static_cast<uint8_t>(prefix | high));
  for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

std::vector<uint8_t> encodeNumber(uint64_t value, uint32_t extraBytes) {
  const uint32_t minimal = numberFollowingBytes(value);
  // The inner cap keeps the sum from wrapping around for a huge `extraBytes`.
  return encodeNumberWidth(value, std::min<uint32_t>(8, minimal + std::min<uint32_t>(extraBytes, 8)));
}

std::vector<uint16_t> utf8ToUtf16(const std::string& text) {
  std::vector<uint16_t> units;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = s[i];
    uint32_t trail = 0;
    uint32_t cp = lead;
    // Bytes outside the three lead ranges, such as ASCII or a stray continuation byte, keep trail
    // 0 and stand for themselves.
    if (lead >= 0xF0 && lead < 0xF8) {
      trail = 3;
      cp = lead & 0x07u;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      trail = 2;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      trail = 1;
      cp = lead & 0x1Fu;
    }
    // The length is tested first, so that the continuation check does not read past the end of a
    // truncated sequence.
    bool ok = i + trail < size || trail == 0;
    for (uint32_t k = 1; ok && k <= trail; ++k) ok = (s[i + k] & 0xC0u) == 0x80u;
    // Only the lead byte is consumed here, and the bytes after it are examined afresh: E2 82 41
    // becomes the units 00E2, 0082 and 0041.
    if (!ok) {
      trail = 0;
      cp = lead;
    }
    for (uint32_t k = 1; k <= trail; ++k) cp = (cp << 6) | (s[i + k] & 0x3Fu);
    i += 1 + trail;
    // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair D83D
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  return units;
}

HeaderBuilder& HeaderBuilder::byte(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

HeaderBuilder& HeaderBuilder::bytes(std::initializer_list<uint8_t> values) {
  bytes_.insert(bytes_.end(), values.begin(), values.end());
  return *this;
}

HeaderBuilder& HeaderBuilder::bytes(const std::vector<uint8_t>& values) {
  bytes_.insert(bytes_.end(), values.begin(), values.end());
  return *this;
}

HeaderBuilder& HeaderBuilder::bytes(const uint8_t* values, size_t count) {
  if (count != 0) bytes_.insert(bytes_.end(), values, values + count);
  return *this;
}

HeaderBuilder& HeaderBuilder::u32(uint32_t value) {
  // Shifting out the low byte first makes the result independent of the host's byte order.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

HeaderBuilder& HeaderBuilder::u64(uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

HeaderBuilder& HeaderBuilder::number(uint64_t value) {
  return bytes(encodeNumber(value, numberPadding_));
}

HeaderBuilder& HeaderBuilder::numberWidth(uint64_t value, uint32_t followingBytes) {
  return bytes(encodeNumberWidth(value, followingBytes));
}

HeaderBuilder& HeaderBuilder::bitVector(const std::vector<bool>& flags) {
  uint8_t current = 0;
  uint8_t mask = 0x80;
  for (const bool flag : flags) {
    if (flag) current |= mask;
    mask >>= 1;
    if (mask == 0) {
      bytes_.push_back(current);
      current = 0;
      mask = 0x80;
    }
  }
  // A mask back at 0x80 means that no flags are waiting, so eight flags give one byte, nine give
  // two (the last padded with zero bits), and an empty list gives none.
  if (mask != 0x80) bytes_.push_back(current);
  return *this;
}

HeaderBuilder& HeaderBuilder::definedVector(const std::vector<bool>& defined) {
  // An empty list counts as all defined and writes just the byte 1.
  if (std::all_of(defined.begin(), defined.end(), [](bool d) { return d; })) return byte(1);
  byte(0);
  return bitVector(defined);
}

HeaderBuilder& HeaderBuilder::crcList(const std::vector<bool>& defined,
                                      const std::vector<uint32_t>& crcs) {
  definedVector(defined);
  for (size_t i = 0; i < defined.size(); ++i) {
    // Undefined items write nothing, though they keep their slot in `crcs`; a defined item beyond
    // the end of `crcs` gets 0.
    if (defined[i]) u32(i < crcs.size() ? crcs[i] : 0);
  }
  return *this;
}

HeaderBuilder& HeaderBuilder::crcList(const std::vector<uint32_t>& crcs) {
  return crcList(std::vector<bool>(crcs.size(), true), crcs);
}

HeaderBuilder& HeaderBuilder::property(uint64_t propertyId, const std::vector<uint8_t>& contents) {
  // The ID and the size both take the builder's padding, while the contents are copied as they
  // are.
  number(propertyId);
  number(contents.size());
  return bytes(contents);
}

HeaderBuilder& HeaderBuilder::nameUnits(const std::vector<uint16_t>& units) {
  for (const uint16_t unit : units) {
    bytes_.push_back(static_cast<uint8_t>(unit));
    bytes_.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes_.push_back(0);
  bytes_.push_back(0);
  return *this;
}

std::vector<uint8_t> HeaderBuilder::take() {
  // After the swap the builder can be filled again, with its padding unchanged.
  std::vector<uint8_t> out;
  out.swap(bytes_);
  return out;
}

uint32_t writerCrcContinue(uint32_t crc, const uint8_t* data, size_t size) {
  // The initialiser of a local static runs once even when several packing threads arrive together,
  // and the others wait until the table is built.
  static const bool tableReady = [] {
    buildCrcTable();
    return true;
  }();
  (void)tableReady;
  // A finished CRC is the running value inverted, so inverting it again resumes the run.
  uint32_t value = ~crc;
  // The CRC interface takes 32-bit sizes; feed larger ranges piecewise.
  while (size != 0) {
    // A piece is at most 1 GiB, so a 3 GiB range takes three rounds, with `value` carried from one
    // to the next.
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size, 0x40000000u));
    crcAddBytes(value, data, piece);
    data += piece;
    size -= piece;
  }
  return crcValue(value);
}

// Zero is the CRC of no bytes, so continuing from it starts a new run.
uint32_t writerCrc(const uint8_t* data, size_t size) { return writerCrcContinue(0, data, size); }

uint32_t writerCrc(const std::vector<uint8_t>& data) { return writerCrc(data.data(), data.size()); }

std::vector<uint8_t> signatureHeader(uint64_t catalogueOffset, uint64_t catalogueSize,
                                     uint32_t catalogueCrc, uint8_t versionMajor,
                                     uint8_t versionMinor) {
  // These 20 bytes are built first because their CRC is stored in front of them.
  HeaderBuilder tail;
  tail.u64(catalogueOffset).u64(catalogueSize).u32(catalogueCrc);
  HeaderBuilder out;
  out.bytes(format::SIGNATURE_BYTES, sizeof format::SIGNATURE_BYTES)
      .byte(versionMajor)
      .byte(versionMinor)
      .u32(writerCrc(tail.data()))
      .bytes(tail.data());
  return out.take();
}

std::vector<uint8_t> wrapHeader(const std::vector<uint8_t>& headerBytes,
                                const std::vector<uint8_t>& packedData) {
  // The offset counts from the end of the signature header: 100 packed bytes and 40 header bytes
  // give offset 100, size 40 and an archive of 172 bytes. Without header bytes the offset, size
  // and CRC are all 0, but the packed data is still appended.
  std::vector<uint8_t> archive =
      signatureHeader(headerBytes.empty() ? 0 : packedData.size(), headerBytes.size(),
                      headerBytes.empty() ? 0 : writerCrc(headerBytes));
  archive.insert(archive.end(), packedData.begin(), packedData.end());
  archive.insert(archive.end(), headerBytes.begin(), headerBytes.end());
  return archive;
}

}  // namespace ykdec::tools
