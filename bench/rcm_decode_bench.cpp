// rcm_decode_bench.cpp: rcmDecode throughput from memory, on a text sample
// and a binary sample of this machine's files.
//
// The samples are real files that nobody in this project wrote: the C and C++
// headers under /usr/include (text) and the shared libraries in
// /usr/lib/x86_64-linux-gnu (binary), taken in sorted path order and
// concatenated up to YKDEC_BENCH_SAMPLE_MB megabytes each (default 4). Each
// sample is encoded once with the project's encoder (property byte 93) and
// decoded once to check that it round-trips; the timed loop then decodes it
// again and again. No file I/O is timed: the packed bytes are handed out by
// a memory input in pieces of 4096 bytes, the size the archive stream
// delivers. Bytes processed are output bytes, so the reported rate is the
// decoder's output MB/s.
//
// The windowed decoder (rcmStreamDecode) runs on the same samples with a
// history of the argument's KiB and a chunk of 256 KiB, sliding as a
// streaming reader does; the bytes that leave the window go to a far history
// in memory, so the figures show the decoder's own cost of the window (the
// far reads of a file history add their I/O on top). A history of the whole
// sample never slides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "codec/range_decoder.h"
#include "codec/rcm_decoder.h"
#include "encoder/rcm_encoder.h"

namespace ykdec {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t PIECE_SIZE = 4096;
constexpr uint8_t PROP_BYTE = 93;

/// Hands out a packed stream from memory in pieces of at most PIECE_SIZE.
class MemoryRcmInput final : public RcmInput {
 public:
  MemoryRcmInput(const uint8_t* data, size_t size) : next_(data), end_(data + size) {}

  ResultCode read(const uint8_t** buf, uint32_t* size) override {
    const size_t left = static_cast<size_t>(end_ - next_);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, PIECE_SIZE));
    *buf = next_;
    *size = n;
    next_ += n;
    return RES_OK;
  }

 private:
  const uint8_t* next_;
  const uint8_t* end_;
};

size_t sampleBytes() {
  const char* env = std::getenv("YKDEC_BENCH_SAMPLE_MB");
  const long mb = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
  return static_cast<size_t>(mb > 0 ? mb : 4) << 20;
}

/// Regular files (symlinks not followed) under `root`, sorted by path.
std::vector<fs::path> listFiles(const fs::path& root, bool recursive,
                                bool (*wanted)(const fs::path&)) {
  std::vector<fs::path> paths;
  std::error_code ec;
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code statError;
    if (entry.symlink_status(statError).type() == fs::file_type::regular && wanted(entry.path()))
      paths.push_back(entry.path());
  };
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      consider(*it);
  } else {
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      consider(*it);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

/// Concatenates up to `perFile` bytes of each file until `total` bytes are had.
std::vector<uint8_t> gather(const std::vector<fs::path>& paths, size_t total, size_t perFile) {
  std::vector<uint8_t> out;
  out.reserve(total);
  std::vector<char> piece;
  for (const auto& path : paths) {
    if (out.size() >= total) break;
    std::ifstream in(path, std::ios::binary);
    piece.resize(std::min(perFile, total - out.size()));
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    out.insert(out.end(), piece.begin(), piece.begin() + in.gcount());
  }
  return out;
}

struct Sample {
  std::vector<uint8_t> plain;
  std::vector<uint8_t> packed;
  std::string error;  // empty when the sample is usable
};

/// Decodes `packed` into `out` (whose size is the expected output size).
ResultCode decodeInto(const std::vector<uint8_t>& packed, std::vector<uint32_t>& probs,
                      const RcmProps& props, std::vector<uint8_t>& out, uint32_t& produced) {
  RcmDecoder decoder{};
  decoder.props = props;
  decoder.probs = probs.data();
  MemoryRcmInput input(packed.data(), packed.size());
  return rcmDecode(decoder, input, out.data(), static_cast<uint32_t>(out.size()), produced);
}

Sample makeSample(std::vector<uint8_t> plain) {
  Sample sample;
  sample.plain = std::move(plain);
  if (sample.plain.empty()) {
    sample.error = "no sample files found";
    return sample;
  }
  tools::RcmEncodeOptions options;
  options.propByte = PROP_BYTE;
  sample.packed = tools::rcmEncode(sample.plain.data(), sample.plain.size(), options);

  // One checked decode, so that the timed loop measures a correct decoder.
  RcmProps props{};
  const auto propBytes = tools::rcmPropertyBytes(PROP_BYTE, 1u << 16);
  if (rcmParseProps(props, propBytes.data(), static_cast<uint32_t>(propBytes.size())) != RES_OK) {
    sample.error = "property bytes rejected";
    return sample;
  }
  std::vector<uint32_t> probs(rcmProbCount(props));
  std::vector<uint8_t> out(sample.plain.size());
  uint32_t produced = 0;
  const ResultCode rc = decodeInto(sample.packed, probs, props, out, produced);
  if (rc != RES_OK || produced != out.size() || out != sample.plain)
    sample.error = "sample does not round-trip (result " + std::to_string(rc) + ")";
  return sample;
}

const Sample& textSample() {
  static const Sample sample = makeSample(gather(
      listFiles("/usr/include", true,
                [](const fs::path&) { return true; }),
      sampleBytes(), sampleBytes()));
  return sample;
}

const Sample& binarySample() {
  static const Sample sample = makeSample(gather(
      listFiles("/usr/lib/x86_64-linux-gnu", false,
                [](const fs::path& p) {
                  return p.filename().string().find(".so") != std::string::npos;
                }),
      sampleBytes(), 1u << 20));
  return sample;
}

void runDecode(benchmark::State& state, const Sample& sample) {
  if (!sample.error.empty()) {
    state.SkipWithError(sample.error.c_str());
    return;
  }
  RcmProps props{};
  const auto propBytes = tools::rcmPropertyBytes(PROP_BYTE, 1u << 16);
  if (rcmParseProps(props, propBytes.data(), static_cast<uint32_t>(propBytes.size())) != RES_OK) {
    state.SkipWithError("property bytes rejected");
    return;
  }
  std::vector<uint32_t> probs(rcmProbCount(props));
  std::vector<uint8_t> out(sample.plain.size());
  for (auto _ : state) {
    uint32_t produced = 0;
    const ResultCode rc = decodeInto(sample.packed, probs, props, out, produced);
    if (rc != RES_OK || produced != out.size()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(sample.plain.size()));
  state.counters["plain_MB"] = static_cast<double>(sample.plain.size()) / 1e6;
  state.counters["ratio"] =
      static_cast<double>(sample.packed.size()) / static_cast<double>(sample.plain.size());
}

/// Far history in memory: the bench's stand-in for a file.
class MemoryFarHistory final : public FarHistory {
 public:
  ResultCode keep(const uint8_t* data, uint32_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return RES_OK;
  }
  ResultCode read(uint64_t pos, uint8_t* dst, uint32_t size) override {
    ++reads;
    std::memcpy(dst, bytes.data() + pos, size);
    return RES_OK;
  }
  std::vector<uint8_t> bytes;
  uint64_t reads = 0;
};

constexpr uint32_t STREAM_CHUNK = 256u << 10;

void runStream(benchmark::State& state, const Sample& sample) {
  if (!sample.error.empty()) {
    state.SkipWithError(sample.error.c_str());
    return;
  }
  RcmProps props{};
  const auto propBytes = tools::rcmPropertyBytes(PROP_BYTE, 1u << 16);
  if (rcmParseProps(props, propBytes.data(), static_cast<uint32_t>(propBytes.size())) != RES_OK) {
    state.SkipWithError("property bytes rejected");
    return;
  }
  const uint32_t history = static_cast<uint32_t>(state.range(0)) << 10;
  std::vector<uint32_t> probs(rcmProbCount(props));
  std::vector<uint8_t> window(std::min<size_t>(history + STREAM_CHUNK, sample.plain.size()));
  const uint32_t capacity = static_cast<uint32_t>(window.size());
  uint64_t farReads = 0;
  for (auto _ : state) {
    MemoryFarHistory far;
    far.bytes.reserve(sample.plain.size());
    RcmStream s{};
    s.props = props;
    s.probs = probs.data();
    s.outSize = sample.plain.size();
    s.far = &far;
    MemoryRcmInput input(sample.packed.data(), sample.packed.size());
    ResultCode rc = rcmStreamStart(s, input);
    while (rc == RES_OK && !s.finished) {
      rc = rcmStreamDecode(s, window.data(), capacity);
      uint32_t dropped = 0;
      if (rc == RES_OK && !s.finished) rc = rcmStreamSlide(s, window.data(), history, dropped);
    }
    if (rc != RES_OK || s.base + s.outPos != sample.plain.size()) {
      state.SkipWithError("decode failed");
      break;
    }
    farReads = far.reads;
    benchmark::DoNotOptimize(window.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(sample.plain.size()));
  state.counters["far_reads"] = static_cast<double>(farReads);
}

void BM_RcmDecodeText(benchmark::State& state) { runDecode(state, textSample()); }
void BM_RcmDecodeBinary(benchmark::State& state) { runDecode(state, binarySample()); }

BENCHMARK(BM_RcmDecodeText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RcmDecodeBinary)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RcmStreamText(benchmark::State& state) { runStream(state, textSample()); }
void BM_RcmStreamBinary(benchmark::State& state) { runStream(state, binarySample()); }

// Histories in KiB: the whole sample (no slide), 1 MiB, 64 KiB.
BENCHMARK(BM_RcmStreamText)
    ->Arg(1 << 16)
    ->Arg(1024)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_RcmStreamBinary)
    ->Arg(1 << 16)
    ->Arg(1024)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace ykdec

BENCHMARK_MAIN();
