// block_packer.h: turns a block's output into its packed stream and coder properties.
//
// The one place where the writer meets the RCM encoder; the Copy method needs no code of
// its own (its packed stream is the output itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ykdec::tools {

/// The RCM packed stream of `size` bytes and the 5 property bytes of its coder record.
void packRcm(const uint8_t* data, size_t size, uint8_t propByte, bool endMarker,
             std::vector<uint8_t>& packed, std::vector<uint8_t>& props);

}  // namespace ykdec::tools
