// block_packer.h: turns a block's output into its RCM packed stream and coder properties.
//
// The one place where the writer meets the RCM encoder; the Copy method needs no code of
// its own (its packed stream is the output itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "writer/test_writer_options.h"

namespace ykdec::tools {

/// The RCM packed stream of `size` bytes, the 5 property bytes of its coder record and the
/// largest distance the stream copies from, with the options' property byte, end marker and
/// encoder level. `progress`, when set, hears the bytes parsed so far from the encoder (on
/// the thread that packs).
void packRcm(const uint8_t* data, size_t size, const TestWriterOptions& options,
             std::vector<uint8_t>& packed, std::vector<uint8_t>& props, uint32_t& maxDistance,
             std::function<void(uint64_t bytesDone)> progress = {});

}  // namespace ykdec::tools
