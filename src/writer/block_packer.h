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

/// Bytes at the start of a block that decide whether RCM would make it smaller.
inline constexpr size_t INCOMPRESSIBLE_PROBE_BYTES = size_t{1} << 20;

/// The RCM packed stream of `size` bytes, the 5 property bytes of its coder record and the
/// largest distance the stream copies from, with the options' property byte, end marker and
/// encoder level. `progress`, when set, hears the bytes parsed so far from the encoder (on
/// the thread that packs). `helpers`, when set, lends idle threads to parse a large
/// block's segments.
void packRcm(const uint8_t* data, size_t size, const TestWriterOptions& options,
             std::vector<uint8_t>& packed, std::vector<uint8_t>& props, uint32_t& maxDistance,
             std::function<void(uint64_t bytesDone)> progress = {},
             RcmThreadBudget* helpers = nullptr);

/// Packs the bytes `source` delivers (see RcmSource), `sizeHint` of them as planned, into
/// an RCM stream of any size handed to `sink` as it grows; `maxDistance` and `helpers` as
/// for packRcm.
void packRcmStream(const std::function<size_t(uint8_t*, size_t)>& source,
                   const std::function<void(const uint8_t*, size_t)>& sink, uint64_t sizeHint,
                   const TestWriterOptions& options, uint32_t& maxDistance,
                   std::function<void(uint64_t bytesDone)> progress = {},
                   RcmThreadBudget* helpers = nullptr);

/// The property bytes of an RCM block of `outputSize` bytes.
std::vector<uint8_t> rcmProps(const TestWriterOptions& options, uint64_t outputSize);

/// Whether packing a block of `size` bytes holds it whole anyway (for repeats beyond the
/// encoder's window): it can then be read whole before RCM or Copy is chosen.
bool rcmHoldsWhole(uint64_t size, const TestWriterOptions& options);

/// True when a fast trial finds that the `size` bytes at `data` would not shrink by more
/// than 1/64 under RCM: the block is then stored with Copy. Of more than
/// INCOMPRESSIBLE_PROBE_BYTES, the trial takes 16 pieces spread evenly over them, so that a
/// block whose first MiB is already packed but whose rest is not still gets RCM.
bool looksIncompressible(const uint8_t* data, size_t size, const TestWriterOptions& options);

}  // namespace ykdec::tools
