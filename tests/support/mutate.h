// mutate.h: seeded damage to a byte string, for the mutation test and the fuzz replays.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace ykdec::test {

/// A copy of `in` with one to three edits: a bit flipped, a byte replaced, a byte moved up
/// or down by one, the rest cut off, or a byte inserted. With `hotTail` non-zero, three
/// edits in four land in the last `hotTail` bytes (an archive's header is at its end);
/// otherwise anywhere. The same generator state gives the same result.
inline std::vector<uint8_t> mutate(const std::vector<uint8_t>& in, std::mt19937& rng,
                                   size_t hotTail = 0) {
  std::vector<uint8_t> out = in;
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !out.empty(); ++e) {
    size_t at = 0;
    if (hotTail == 0) {
      at = rng() % out.size();
    } else {
      const size_t tail = std::min(out.size(), hotTail);
      at = rng() % 4 == 0 ? rng() % out.size() : out.size() - 1 - rng() % tail;
    }
    switch (rng() % 5) {
      case 0: out[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 1: out[at] = static_cast<uint8_t>(rng()); break;
      case 2: out[at] = static_cast<uint8_t>(out[at] + (rng() % 2 == 0 ? 1 : -1)); break;
      case 3: out.resize(at); break;
      default:
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
        break;
    }
  }
  return out;
}

}  // namespace ykdec::test
