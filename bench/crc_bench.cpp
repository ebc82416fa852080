// crc_bench.cpp: CRC-32 throughput of every loop behind crcAddBytes, in the
// same run: the folding loops (256-bit and 128-bit carry-less
// multiplication, where the CPU has them), the Armv8 CRC32 instructions (on
// Arm), the eight-table loop and the one-byte-per-step loop.
//
// All run over the same buffers of a few sizes: 64 bytes (a header field),
// 4 KiB (one read piece) and 1 MiB (a block's output). The goal at 1 MiB is
// at least 8 GB/s for the folding loop the program picks (BM_CrcAddBytes);
// compare bytes_per_second of the rows of one size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crc/crc32.h"
#include "crc/crc32_kernels.h"

namespace ykdec {
namespace {

using crc_detail::CrcKernel;

std::vector<uint8_t> makeData(size_t size) {
  std::vector<uint8_t> data(size);
  uint32_t x = 0x12345678u;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return data;
}

template <void (*Add)(uint32_t&, const void*, uint32_t)>
void runCrc(benchmark::State& state) {
  const auto data = makeData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t value;
    crcStart(value);
    Add(value, data.data(), static_cast<uint32_t>(data.size()));
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

// crcAddBytes with its loop capped at `kernel`; skipped where the CPU lacks it.
template <CrcKernel Kernel>
void runKernel(benchmark::State& state) {
  buildCrcTable();
  if (crc_detail::selectKernel(Kernel) != Kernel) {
    state.SkipWithError("this CPU lacks the instructions");
    return;
  }
  runCrc<crcAddBytes>(state);
  buildCrcTable();
}

void BM_CrcAddBytes(benchmark::State& state) {
  buildCrcTable();
  runCrc<crcAddBytes>(state);
}
void BM_CrcVpclmul(benchmark::State& state) { runKernel<CrcKernel::vpclmul>(state); }
void BM_CrcPclmul(benchmark::State& state) { runKernel<CrcKernel::pclmul>(state); }
void BM_CrcArmv8(benchmark::State& state) { runKernel<CrcKernel::armv8Crc>(state); }
void BM_CrcSliced(benchmark::State& state) {
  buildCrcTable();
  runCrc<crcAddBytesSliced>(state);
}
void BM_CrcBytewise(benchmark::State& state) {
  buildCrcTable();
  runCrc<crcAddBytesBytewise>(state);
}

BENCHMARK(BM_CrcAddBytes)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CrcVpclmul)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CrcPclmul)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CrcArmv8)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CrcSliced)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CrcBytewise)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
}  // namespace ykdec

BENCHMARK_MAIN();
