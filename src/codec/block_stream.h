// block_stream.h: decodes one block into a sink, piece by piece, with a
// bounded history in memory.
//
// decodeBlock needs a buffer for a block's whole output; decodeBlockStream
// needs a window of `historySize` + `chunkSize` bytes instead. The RCM path
// decodes a chunk at a time into the window, hands the new bytes to the sink
// and slides the window down, keeping the last historySize bytes (at most 15
// more) as the history that matches copy from. A match that reaches further
// back reads its bytes from the FarHistory given, which receives every byte
// that leaves the window; without one such a block is refused with
// RES_UNSUPPORTED. The Copy path hands the packed bytes straight on.
//
// Result codes are decodeBlock's for the same block and stream, so a caller
// can switch between the two; the far history's and the sink's failures are
// returned unchanged.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "codec/far_history.h"
#include "io/allocator.h"
#include "io/in_stream.h"
#include "io/result_code.h"

namespace ykdec {

/// Receives a block's output in order.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  /// The next `size` (1 or more) bytes of the output. A failure stops the
  /// decode and is returned unchanged.
  [[nodiscard]] virtual ResultCode put(const uint8_t* data, uint32_t size) = 0;
};

struct BlockStreamOptions {
  uint32_t historySize;  // bytes kept behind the decoding position
  uint32_t chunkSize;    // bytes decoded between slides, rounded up to a multiple of 16
  FarHistory* far;       // bytes beyond the history; null: such a distance is refused
};

/// Decodes `block` from `stream` (positioned at its first packed byte) as
/// decodeBlock does, for an output of `outSize` bytes, into `sink`.
/// `produced` is the number of bytes handed to the sink, on every outcome:
/// after an RCM failure the sink has had every byte decoded from real input
/// (so members before the damage can be checked), after an early end marker
/// fewer than outSize with RES_OK. `alloc` holds the window and the
/// probabilities for the duration of the call.
///
/// Codes as decodeBlock's; beside them RES_UNSUPPORTED for a distance beyond
/// the history without a far history, RES_NO_MEMORY when the window cannot
/// be had, and the far history's and the sink's codes unchanged.
[[nodiscard]] ResultCode decodeBlockStream(const uint32_t* packedSizes, const Block& block,
                                           InStream& stream, uint64_t outSize, BlockSink& sink,
                                           const BlockStreamOptions& options, uint64_t& produced,
                                           Allocator& alloc);

/// How a block is to be streamed within a memory budget (the window's bytes).
struct HistoryPlan {
  uint32_t historySize;
  bool needsFar;  // distances may reach beyond historySize
};

/// Whole output when it fits the budget; otherwise the block's largest
/// distance, when the archive records it (UINT64_MAX: not recorded, as
/// meta's DISTANCE_NOT_RECORDED) and it fits; otherwise as much history as
/// the budget holds, with a far history. A recorded distance is trusted: a
/// stream that reaches further than it says fails as RES_UNSUPPORTED.
[[nodiscard]] HistoryPlan planHistory(uint64_t outSize, uint64_t maxDistance, uint32_t chunkSize,
                                      uint64_t budget);

}  // namespace ykdec
