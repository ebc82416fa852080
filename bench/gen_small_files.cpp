// gen_small_files.cpp: writes COUNT small text files into a directory, for
// the many-files scaling run of bench/run.
//
// Usage: gen_small_files DIR COUNT
//
// File i is named f%07u.txt and holds 50 to 200 bytes of word-like text. The
// total number of bytes written goes to standard output as one number. The
// size and the text come from a fixed pseudo-random sequence seeded by i, so
// every machine and every run makes the same files. Doing this in a compiled
// helper keeps 200,000 files down to a second or two instead of minutes of
// shell loops.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// SplitMix64: a small, well-mixed generator with a single word of state.
uint64_t nextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr const char* WORDS[] = {
    "alpha", "block", "crc", "data", "entry", "file", "group", "header", "index", "join",
    "key", "length", "member", "name", "offset", "packed", "query", "range", "size", "table",
    "unit", "value", "word", "xor", "yield", "zero", "stream", "buffer", "cache", "decode",
};
constexpr uint32_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_small_files DIR COUNT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "gen_small_files: cannot create %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return 1;
  }

  std::string text;
  char name[32];
  unsigned long long totalBytes = 0;
  for (unsigned long i = 0; i < count; ++i) {
    uint64_t state = 0x5EED0000ull + i;
    const uint32_t size = 50 + static_cast<uint32_t>(nextRandom(state) % 151);
    text.clear();
    while (text.size() < size) {
      const uint64_t r = nextRandom(state);
      text += WORDS[r % WORD_COUNT];
      text += (r >> 32) % 8 == 0 ? '\n' : ' ';
    }
    text.resize(size);

    std::snprintf(name, sizeof(name), "/f%07lu.txt", i);
    const std::string path = dir + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
      ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
      ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) {
      std::fprintf(stderr, "gen_small_files: cannot write %s\n", path.c_str());
      return 1;
    }
    totalBytes += text.size();
  }
  std::printf("%llu\n", totalBytes);
  return 0;
}
