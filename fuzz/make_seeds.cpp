// make_seeds.cpp: writes the writer-made seed corpora of the fuzz targets to disk.
//
// Usage: make_seeds OUT_DIR creates OUT_DIR/<target>/<seed name> for every target, so
// that a fuzzing run starts from inputs that reach deep into the reader and decoders.
// make_seeds --archives OUT_DIR writes the feature archives themselves as <name>.yk,
// for runs of the YkDec program.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "seed_corpus.h"

namespace {

bool writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "can not write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool archives = argc == 3 && std::string(argv[1]) == "--archives";
  if (argc != 2 && !archives) {
    std::fprintf(stderr, "usage: make_seeds OUT_DIR | make_seeds --archives OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path root(argv[argc - 1]);
  if (archives) {
    std::filesystem::create_directories(root);
    for (const ykdec::fuzz::NamedInput& a : ykdec::fuzz::featureArchives())
      if (!writeBytes(root / (a.name + ".yk"), a.bytes)) return 1;
    return 0;
  }
  // The seed sets of fuzz/targets.txt, which the build passes in.
  std::stringstream sets(YKDEC_FUZZ_SEED_SETS);
  for (std::string target; std::getline(sets, target, ',');) {
    const std::filesystem::path dir = root / target;
    std::filesystem::create_directories(dir);
    size_t n = 0;
    for (const ykdec::fuzz::NamedInput& seed : ykdec::fuzz::seedsFor(target)) {
      if (!writeBytes(dir / seed.name, seed.bytes)) return 1;
      ++n;
    }
    std::printf("%s: %zu seeds\n", target.c_str(), n);
  }
  return 0;
}
