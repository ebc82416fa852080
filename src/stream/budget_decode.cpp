// budget_decode.cpp: choosing the window and, when needed, the file history.
#include "stream/budget_decode.h"

#include "codec/block_decoder.h"
#include "stream/file_history.h"

namespace ykdec {

ResultCode streamBlockWithinBudget(const uint32_t* packedSizes, const Block& block,
                                   InStream& stream, uint64_t outSize, uint64_t maxDistance,
                                   uint64_t budget, const char* tempDir, BlockSink& sink,
                                   uint64_t& produced, Allocator& alloc, bool* usedFile) {
  produced = 0;
  if (usedFile != nullptr) *usedFile = false;
  const HistoryPlan plan = planHistory(outSize, maxDistance, BUDGET_CHUNK, budget);
  BlockStreamOptions options{plan.historySize, BUDGET_CHUNK, nullptr};
  TempFileHistory file;
  // Only an RCM stream reads back; a Copy block (or one decodeBlockStream
  // refuses) needs no file.
  const bool rcm = block.coderCount == 1 && block.packedInputCount == 1 &&
                   methodIdEquals(block.coders[0].method, RCM_METHOD_ID);
  if (plan.needsFar && rcm) {
    YK_RETURN_IF_ERROR(file.open(tempDir));
    options.far = &file;
    if (usedFile != nullptr) *usedFile = true;
  }
  return decodeBlockStream(packedSizes, block, stream, outSize, sink, options, produced, alloc);
}

}  // namespace ykdec
