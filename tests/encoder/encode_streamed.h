// encode_streamed.h: an RCM stream made through rcmEncodeStream from data in
// memory, handed to the encoder in pieces of a chosen size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/rcm_encoder.h"

namespace ykdec::test {

/// Reads `data` in pieces of `piece` bytes (the last one shorter).
inline std::vector<uint8_t> encodeStreamed(const std::vector<uint8_t>& data, size_t piece,
                                           const tools::RcmEncodeOptions& options,
                                           uint64_t sizeHint) {
  size_t at = 0;
  std::vector<uint8_t> out;
  const bool ok = tools::rcmEncodeStream(
      [&](uint8_t* buffer, size_t capacity) {
        const size_t n = std::min({piece, capacity, data.size() - at});
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
        at += n;
        return n;
      },
      [&out](const uint8_t* bytes, size_t size) { out.insert(out.end(), bytes, bytes + size); },
      options, sizeHint);
  EXPECT_TRUE(ok);
  return out;
}

}  // namespace ykdec::test
