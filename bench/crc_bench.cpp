// crc_bench.cpp: CRC-32 throughput of the sliced crcAddBytes against the
// one-byte-per-step crcAddBytesBytewise, in the same run.
//
// Both run over the same buffers of a few sizes: 64 bytes (a header field),
// 4 KiB (one read piece) and 1 MiB (a block's output). The goal is that the
// sliced loop reaches at least four times the bytewise throughput on the
// large buffers; compare the bytes_per_second of the two rows of one size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crc/crc32.h"

namespace ykdec {
namespace {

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
  buildCrcTable();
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

void BM_CrcAddBytes(benchmark::State& state) { runCrc<crcAddBytes>(state); }
void BM_CrcAddBytesBytewise(benchmark::State& state) { runCrc<crcAddBytesBytewise>(state); }

BENCHMARK(BM_CrcAddBytes)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CrcAddBytesBytewise)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
}  // namespace ykdec

BENCHMARK_MAIN();
