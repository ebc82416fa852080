// crc32.cpp: the CRC tables, the table-driven loops and the choice of the
// loop behind crcAddBytes.
//
// Table 0 is the classic byte table: entry i is i shifted right eight times,
// XORing the polynomial whenever a 1 falls out. Feeding one byte b is then
//   value = T0[(value ^ b) & 0xFF] ^ (value >> 8).
// Tables 1 to 7 extend this to byte positions further ahead:
//   Tk[i] = T0[T(k-1)[i] & 0xFF] ^ (T(k-1)[i] >> 8),
// the effect of byte i followed by k zero bytes. Eight bytes XORed into the
// running value (the first four) and read as they are (the last four) then
// combine by XOR of one lookup per byte, which removes the serial dependency
// of the byte loop. The result is bit-identical to feeding the bytes one by
// one; the tests hold every loop against crcAddBytesBytewise.
//
// Where the CPU multiplies carry-lessly, buildCrcTable points crcAddBytes at
// the folding loop of crc32_fold_x86.cpp instead, which uses the sliced loop
// for short inputs; on Arm with CRC32 instructions, at the loop of
// crc32_arm64.cpp. YKDEC_CRC_KERNEL=sliced (or pclmul) in the environment
// caps the choice, so that the fallback can be run on any machine.
#include "crc/crc32.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crc/crc32_kernels.h"

namespace ykdec {
namespace crc_detail {

uint32_t crcTables[8][256];

namespace {

inline uint32_t feedByte(uint32_t value, uint8_t b) {
  return crcTables[0][(value ^ b) & 0xFFu] ^ (value >> 8);
}

inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The loop crcAddBytes runs and its name. Written only by selectKernel;
// atomic so that a late selection never tears a concurrent reader's call.
std::atomic<CrcKernelFn> activeFn{crcSliced};
std::atomic<PolyMulFn> activeMul{polyMulModPortable};
std::atomic<CrcKernel> activeId{CrcKernel::sliced};

// The kernel that YKDEC_CRC_KERNEL names, or the fastest one when it names none.
CrcKernel kernelFromEnvironment() {
  const char* name = std::getenv("YKDEC_CRC_KERNEL");
  if (name != nullptr && std::strcmp(name, "sliced") == 0) return CrcKernel::sliced;
  if (name != nullptr && std::strcmp(name, "pclmul") == 0) return CrcKernel::pclmul;
  return CrcKernel::vpclmul;
}

}  // namespace

uint32_t crcSliced(uint32_t value, const uint8_t* p, uint32_t size) {
  uint32_t v = value;
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t lo = v ^ loadLe32(p);
    const uint32_t hi = loadLe32(p + 4);
    v = crcTables[7][lo & 0xFFu] ^ crcTables[6][(lo >> 8) & 0xFFu] ^
        crcTables[5][(lo >> 16) & 0xFFu] ^ crcTables[4][lo >> 24] ^
        crcTables[3][hi & 0xFFu] ^ crcTables[2][(hi >> 8) & 0xFFu] ^
        crcTables[1][(hi >> 16) & 0xFFu] ^ crcTables[0][hi >> 24];
  }
  for (; size > 0; --size) v = feedByte(v, *p++);
  return v;
}

CrcKernel selectKernel(CrcKernel kernel) {
  CrcKernelFn fn = nullptr;
  for (;; kernel = static_cast<CrcKernel>(static_cast<int>(kernel) + 1)) {
    switch (kernel) {
      case CrcKernel::vpclmul: fn = vpclmulKernel(); break;
      case CrcKernel::pclmul: fn = pclmulKernel(); break;
      case CrcKernel::armv8Crc: fn = armv8CrcKernel(); break;
      case CrcKernel::sliced: fn = crcSliced; break;
    }
    if (fn != nullptr) break;
  }
  const bool carryLess = kernel == CrcKernel::vpclmul || kernel == CrcKernel::pclmul;
  const PolyMulFn mul = carryLess ? pclmulPolyMul() : nullptr;
  activeFn.store(fn, std::memory_order_relaxed);
  activeMul.store(mul != nullptr ? mul : polyMulModPortable, std::memory_order_relaxed);
  activeId.store(kernel, std::memory_order_relaxed);
  return kernel;
}

CrcKernel activeKernel() { return activeId.load(std::memory_order_relaxed); }

uint32_t polyMulModPortable(uint32_t a, uint32_t b) { return polyMulMod(a, b); }

uint32_t polyMulModFast(uint32_t a, uint32_t b) {
  return activeMul.load(std::memory_order_relaxed)(a, b);
}

}  // namespace crc_detail

using crc_detail::crcTables;
using crc_detail::feedByte;

void buildCrcTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ crc_detail::CRC_POLYNOMIAL : r >> 1;
    crcTables[0][i] = r;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = crcTables[k - 1][i];
      crcTables[k][i] = crcTables[0][prev & 0xFFu] ^ (prev >> 8);
    }
  crc_detail::selectKernel(crc_detail::kernelFromEnvironment());
}

void crcAddBytes(uint32_t& value, const void* data, uint32_t size) {
  value = crc_detail::activeFn.load(std::memory_order_relaxed)(
      value, static_cast<const uint8_t*>(data), size);
}

void crcAddBytesBytewise(uint32_t& value, const void* data, uint32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < size; ++i) value = feedByte(value, p[i]);
}

void crcAddBytesSliced(uint32_t& value, const void* data, uint32_t size) {
  value = crc_detail::crcSliced(value, static_cast<const uint8_t*>(data), size);
}

void crcAddU32(uint32_t& value, uint32_t v) {
  for (int i = 0; i < 4; ++i) value = feedByte(value, static_cast<uint8_t>(v >> (8 * i)));
}

void crcAddU64(uint32_t& value, uint64_t v) {
  for (int i = 0; i < 8; ++i) value = feedByte(value, static_cast<uint8_t>(v >> (8 * i)));
}

bool crcCheckBuffer(uint32_t expected, const void* data, uint32_t size) {
  uint32_t value;
  crcStart(value);
  crcAddBytes(value, data, size);
  return crcValue(value) == expected;
}

}  // namespace ykdec
