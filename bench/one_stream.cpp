// one_stream.cpp: what parsing one RCM stream in segments costs in size, and what it
// gains in time, against one thread parsing the stream whole.
//
//   one_stream FILE [THREADS]
//
// Streams FILE through rcmEncodeStream twice, with the size hint yk create gives (the
// file's size): first with the default level's options and THREADS - 1 helper threads
// (THREADS 0 or absent: every CPU), as yk create -T THREADS packs a file that is a block
// of its own; then with segmentSize 0, so that the calling thread alone parses the whole
// stream. The sink only counts and hashes the packed bytes. Prints key=value lines for
// bench/stream_create to read: the input's size, the thread count, and for each run the
// packed size, its CRC-32 and the wall time in nanoseconds.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "crc/crc32.h"
#include "encoder/rcm_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RunResult {
  uint64_t packedBytes = 0;
  uint32_t crc = 0;
  uint64_t wallNs = 0;
  bool ok = false;
};

// One pass over the file; the file is read through stdio in the pieces the encoder asks for.
RunResult encodeFile(const char* path, uint64_t size, const ykdec::tools::RcmEncodeOptions& options) {
  RunResult result;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return result;
  static char stdioBuffer[1u << 20];
  std::setvbuf(file, stdioBuffer, _IOFBF, sizeof stdioBuffer);
  bool readFailed = false;
  const ykdec::tools::RcmSource source = [&](uint8_t* buffer, size_t capacity) -> size_t {
    const size_t got = std::fread(buffer, 1, capacity, file);
    if (got < capacity && std::ferror(file)) readFailed = true;
    return got;
  };
  uint32_t crc;
  ykdec::crcStart(crc);
  const ykdec::tools::RcmSink sink = [&](const uint8_t* bytes, size_t count) {
    result.packedBytes += count;
    // crcAddBytes takes 32-bit sizes; the pieces are far smaller, but stay safe.
    while (count > 0) {
      const uint32_t piece = count > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(count);
      ykdec::crcAddBytes(crc, bytes, piece);
      bytes += piece;
      count -= piece;
    }
  };
  const Clock::time_point start = Clock::now();
  (void)ykdec::tools::rcmEncodeStream(source, sink, options, size);
  result.wallNs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  result.crc = ykdec::crcValue(crc);
  result.ok = !readFailed;
  std::fclose(file);
  return result;
}

void print(const char* name, const RunResult& run) {
  std::printf("%s_bytes=%" PRIu64 "\n%s_crc=%08" PRIx32 "\n%s_ns=%" PRIu64 "\n", name,
              run.packedBytes, name, run.crc, name, run.wallNs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: one_stream FILE [THREADS]\n");
    return 2;
  }
  const char* path = argv[1];
  uint32_t threads = argc == 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  if (error) {
    std::fprintf(stderr, "one_stream: %s: %s\n", path, error.message().c_str());
    return 1;
  }
  ykdec::buildCrcTable();

  using ykdec::tools::RcmEncodeOptions;
  RcmEncodeOptions segmented = ykdec::tools::rcmOptionsForLevel(ykdec::tools::RCM_DEFAULT_LEVEL);
  ykdec::tools::RcmFixedThreadBudget helpers(threads - 1);
  segmented.helpers = &helpers;
  RcmEncodeOptions whole = ykdec::tools::rcmOptionsForLevel(ykdec::tools::RCM_DEFAULT_LEVEL);
  whole.segmentSize = 0;

  const RunResult parallel = encodeFile(path, size, segmented);
  const RunResult single = encodeFile(path, size, whole);
  if (!parallel.ok || !single.ok) {
    std::fprintf(stderr, "one_stream: reading %s failed\n", path);
    return 1;
  }
  std::printf("input_bytes=%" PRIu64 "\nthreads=%" PRIu32 "\nsegment_bytes=%" PRIu32 "\n", size,
              threads, segmented.segmentSize);
  print("segmented", parallel);
  print("whole", single);
  return 0;
}
