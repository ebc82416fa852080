// encoder_samples.h: inputs for the encoder tests, made in the test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace ykdec::test {

/// Concatenated system headers (sorted, so the sample is the same each
/// run), up to `limit` bytes; empty when none are readable.
inline std::vector<uint8_t> headerSample(size_t limit) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/include", error)) {
    if (entry.is_regular_file(error) && entry.path().extension() == ".h") paths.push_back(entry);
  }
  std::sort(paths.begin(), paths.end());
  std::vector<uint8_t> sample;
  for (const auto& path : paths) {
    std::ifstream file(path, std::ios::binary);
    sample.insert(sample.end(), std::istreambuf_iterator<char>(file), {});
    if (sample.size() >= limit) break;
  }
  sample.resize(std::min(sample.size(), limit));
  return sample;
}

inline std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

}  // namespace ykdec::test
