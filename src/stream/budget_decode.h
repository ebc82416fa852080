// budget_decode.h: a block streamed within a memory budget, against a
// history on disk when memory cannot hold the distances its stream may use.
//
// The window a block needs in memory is its whole output when that fits the
// budget, else its recorded largest distance (ID_YK_MAX_DISTANCE) when that
// fits; a block of another writer's, or one that reaches further back, gets
// as much history as the budget holds and a temporary file for the rest, so
// that no block is refused for its size. The file is unlinked as soon as it
// is made and closed before the call returns, so it never outlives it.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "codec/block_stream.h"
#include "io/allocator.h"
#include "io/in_stream.h"
#include "io/result_code.h"

namespace ykdec {

/// Bytes decoded between slides of the window.
inline constexpr uint32_t BUDGET_CHUNK = 256u << 10;

/// decodeBlockStream of `block` (`outSize` bytes, `maxDistance` its recorded
/// largest distance or UINT64_MAX) with the window planHistory gives for
/// `budget`; the temporary file, when one is needed, goes in `tempDir` (the
/// system's temporary folder when null), and `usedFile` (when given) tells
/// whether one was made. Codes as decodeBlockStream's; RES_FAIL when the file
/// cannot be made or written.
[[nodiscard]] ResultCode streamBlockWithinBudget(const uint32_t* packedSizes, const Block& block,
                                                 InStream& stream, uint64_t outSize,
                                                 uint64_t maxDistance, uint64_t budget,
                                                 const char* tempDir, BlockSink& sink,
                                                 uint64_t& produced, Allocator& alloc,
                                                 bool* usedFile = nullptr);

}  // namespace ykdec
