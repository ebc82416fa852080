// replay_main.cpp: runs a fuzz target's entry point as a plain program, so that every
// target also runs as a regression test in builds without the fuzzing engine.
//
// With arguments, each one is a file or a directory of files, each file one input (a
// crash reproducer, or a corpus). Without arguments, the target's writer-made seeds run,
// each followed by a fixed number of deterministic mutations (bit flips, byte changes,
// truncations, insertions from a seeded generator). The target's seed set is named by
// YKDEC_FUZZ_SEED_SET at compile time (fuzz/targets.txt gives it). A property violation aborts, so the exit status tells.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "seed_corpus.h"
#include "support/mutate.h"

#ifndef YKDEC_FUZZ_SEED_SET
#error "YKDEC_FUZZ_SEED_SET must name the target's seed set"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int MUTATIONS_PER_SEED = 60;

void runOne(const std::vector<uint8_t>& input) {
  // A copy of exactly the input's size, so that overreads are caught by the sanitizers.
  std::vector<uint8_t> exact(input);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

size_t replayPath(const std::filesystem::path& path) {
  if (std::filesystem::is_directory(path)) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      if (entry.is_regular_file()) n += replayPath(entry.path());
    return n;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "can not read %s\n", path.c_str());
    std::exit(2);
  }
  runOne(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) count += replayPath(argv[i]);
  } else {
    std::mt19937 rng(0x59'6B'00'01);
    for (const ykdec::fuzz::NamedInput& seed : ykdec::fuzz::seedsFor(YKDEC_FUZZ_SEED_SET)) {
      runOne(seed.bytes);
      for (int m = 0; m < MUTATIONS_PER_SEED; ++m) runOne(ykdec::test::mutate(seed.bytes, rng));
      count += 1 + MUTATIONS_PER_SEED;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return count == 0 ? 1 : 0;
}
