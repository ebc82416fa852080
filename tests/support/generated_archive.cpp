// generated_archive.cpp: the pattern, its CRCs and the stream over it.
#include "support/generated_archive.h"

#include <algorithm>
#include <array>

#include "crc/crc32.h"

namespace ykdec::test {
namespace {

// 4 GiB is a multiple of this, so a change of high word falls on a period boundary and no period
// mixes two tables.
constexpr uint64_t PERIOD = 64 * 1024;
// From 16 GiB on, the lookup in patternPiece throws std::out_of_range.
constexpr uint32_t HIGH_WORDS = 4;  // archives below 16 GiB

// One period of the pattern for each high word of the position.
const std::array<std::vector<uint8_t>, HIGH_WORDS>& tables() {
  // Built once, on first use, and kept until the program ends, so pointers into the tables stay
  // valid.
  static const auto made = [] {
    std::array<std::vector<uint8_t>, HIGH_WORDS> t;
    for (uint32_t high = 0; high < HIGH_WORDS; ++high) {
      t[high].resize(PERIOD);
      for (uint64_t i = 0; i < PERIOD; ++i)
        t[high][i] = static_cast<uint8_t>((i * 131 + (i >> 9) + 0x5B * high) & 0xFF);
    }
    return t;
  }();
  return made;
}

// Only PERIOD - position % PERIOD bytes may be read from the result; callers keep to that.
const uint8_t* patternPiece(uint64_t position) {
  return tables().at(position >> 32).data() + position % PERIOD;
}

uint32_t crcOfBytes(const uint8_t* data, uint64_t size) {
  uint32_t value = 0;
  crcStart(value);
  crcAddBytes(value, data, static_cast<uint32_t>(size));
  return crcValue(value);
}

// CRC of `count` copies of a run of `length` bytes whose CRC is `crc`.
uint32_t crcRepeated(uint32_t crc, uint64_t length, uint64_t count) {
  uint32_t result = 0;  // CRC of no bytes
  // Binary doubling: `crc` and `length` describe 1, 2, 4... copies, and each set bit of `count`
  // appends that many. For 5 copies, the result takes 1 and then 4.
  while (count != 0) {
    if ((count & 1) != 0) result = crcCombine(result, crc, length);
    crc = crcCombine(crc, crc, length);
    length *= 2;
    count >>= 1;
  }
  return result;
}

}  // namespace

void GeneratedArchive::place(uint64_t position, std::vector<uint8_t> bytes) {
  runs_.push_back(Run{position, std::move(bytes)});
  std::sort(runs_.begin(), runs_.end(),
            [](const Run& a, const Run& b) { return a.position < b.position; });
}

uint8_t GeneratedArchive::patternAt(uint64_t position) { return *patternPiece(position); }

// Joins the CRCs of a head, whole periods and a tail. Position 65000 with length 200000 gives 536
// bytes up to 65536, then 3 periods (196608 bytes), then 2856 bytes.
uint32_t GeneratedArchive::patternCrc(uint64_t position, uint64_t length) {
  buildCrcTable();
  uint32_t crc = 0;
  while (length != 0) {
    // Up to the next period boundary, or whole periods of one high word.
    const uint64_t inPeriod = PERIOD - position % PERIOD;
    if (position % PERIOD != 0 || length < PERIOD) {
      const uint64_t n = std::min(length, inPeriod);
      crc = crcCombine(crc, crcOfBytes(patternPiece(position), n), n);
      position += n;
      length -= n;
      continue;
    }
    const uint64_t wordEnd = ((position >> 32) + 1) << 32;
    // Position is aligned and at least one period is left, so this is 1 or more and the loop
    // advances. It stops at the high word's end because the next one has another table.
    const uint64_t periods = std::min(length, wordEnd - position) / PERIOD;
    const uint32_t one = crcOfBytes(patternPiece(position), PERIOD);
    crc = crcCombine(crc, crcRepeated(one, PERIOD, periods), periods * PERIOD);
    position += periods * PERIOD;
    length -= periods * PERIOD;
  }
  return crc;
}

const uint8_t* GeneratedArchive::piece(uint64_t position, uint64_t maxSize, uint32_t& got) const {
  got = 0;
  if (position >= size_) return nullptr;
  uint64_t n = std::min({maxSize, size_ - position, uint64_t{UINT32_MAX}});
  for (const Run& run : runs_) {
    const uint64_t end = run.position + run.bytes.size();
    if (position >= run.position && position < end) {
      got = static_cast<uint32_t>(std::min(n, end - position));
      return run.bytes.data() + (position - run.position);
    }
    // Stops the pattern where the next run begins: from position 90 with a run at 100, at most 10
    // bytes.
    if (run.position > position) n = std::min(n, run.position - position);
  }
  got = static_cast<uint32_t>(std::min(n, PERIOD - position % PERIOD));
  return patternPiece(position);
}

// Often gives less than maxSize, as a piece ends at a run or period boundary; only 0 bytes means
// the end.
ResultCode GeneratedInStream::read(const uint8_t** buf, uint32_t maxSize, uint32_t* got) {
  uint32_t n = 0;
  *buf = archive_.piece(pos_, maxSize, n);
  pos_ += n;
  bytesRead_ += n;
  if (got != nullptr) *got = n;
  return RES_OK;
}

// Accepts positions past the end; reads there give 0 bytes.
ResultCode GeneratedInStream::seek64(uint64_t pos) {
  seeks_.push_back(pos);
  pos_ = pos;
  return RES_OK;
}

void CheckingSink::add(const void* data, uint64_t size) {
  length += size;
  while (size != 0) {
    // The CRC call gets a 32-bit count, so 5 GiB goes in as 4294967295 and then 1073741825 bytes.
    const uint32_t n = size < UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX;
    crcAddBytes(crc, data, n);
    data = static_cast<const uint8_t*>(data) + n;
    size -= n;
  }
}

}  // namespace ykdec::test
