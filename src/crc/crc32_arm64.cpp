// crc32_arm64.cpp: CRC-32 by the Armv8 CRC32 instructions, which compute this
// very CRC (the reflected form of the same polynomial) on a running value
// that is neither started nor complemented: exactly the value the table loops
// keep. Eight bytes a step, then four, then single bytes.
#include "crc/crc32_kernels.h"

#if defined(__aarch64__) && defined(__GNUC__) && !defined(__clang__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <cstring>

#pragma GCC push_options
#pragma GCC target("+crc")
#include <arm_acle.h>

namespace ykdec::crc_detail {
namespace {

uint32_t crcArmv8(uint32_t value, const uint8_t* p, uint32_t size) {
  for (; size >= 8; size -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    value = __crc32d(value, word);
  }
  if (size >= 4) {
    uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    value = __crc32w(value, word);
    size -= 4;
    p += 4;
  }
  for (; size > 0; --size) value = __crc32b(value, *p++);
  return value;
}

}  // namespace
}  // namespace ykdec::crc_detail

#pragma GCC pop_options

namespace ykdec::crc_detail {

CrcKernelFn armv8CrcKernel() { return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0 ? crcArmv8 : nullptr; }

}  // namespace ykdec::crc_detail

#else

namespace ykdec::crc_detail {

CrcKernelFn armv8CrcKernel() { return nullptr; }

}  // namespace ykdec::crc_detail

#endif
