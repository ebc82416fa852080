// block_packer.h: turns a block's output into its RCM packed stream and coder properties.
//
// The one place where the writer meets the RCM encoder; the Copy method needs no code of
// its own (its packed stream is the output itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "encoder/segmented_encoder.h"
#include "writer/test_writer_options.h"

namespace ykdec::tools {

/// The RCM packed stream of `size` bytes and the 5 property bytes of its coder record, with
/// the options' property byte, end marker and encoder level. `progress`, when set, hears
/// the bytes parsed so far from the encoder (on the thread that packs). `helpers`, when
/// set, lends idle threads to parse a large block's segments.
void packRcm(const uint8_t* data, size_t size, const TestWriterOptions& options,
             std::vector<uint8_t>& packed, std::vector<uint8_t>& props,
             std::function<void(uint64_t bytesDone)> progress = {},
             RcmThreadBudget* helpers = nullptr);

}  // namespace ykdec::tools
