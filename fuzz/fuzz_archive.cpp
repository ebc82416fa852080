// fuzz_archive.cpp: whole archives through openArchive and the `t` loop: every outcome is a
// known code, extracted ranges lie inside their block and match their CRCs, and nothing
// is left alive in either allocator (checked by testArchive).
//
// Input: byte 0 is the mode, the rest the archive. Mode bit 0 rewrites the signature-header
// CRC and the header CRC over the mutated bytes first, so that mutations get past the two
// CRC checks into the header reader and the decoders. Bits 1 and 2 pick the most bytes a
// stream read delivers (4096, 1, 7 or 333), so that pieces split fields anywhere.
#include <cstdint>
#include <vector>

#include "archive_runner.h"
#include "fuzz_support.h"
#include "support/memory_in_stream.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ykdec;
  if (size < 1) return 0;
  static constexpr uint32_t pieces[4] = {4096, 1, 7, 333};
  const uint8_t mode = data[0];
  std::vector<uint8_t> archive(data + 1, data + size);
  if (mode & 1) tools::recomputeArchiveCrcs(archive);

  test::MemoryInStream stream(std::move(archive), pieces[(mode >> 1) & 3]);
  test::TrackingAllocator mainAlloc;
  test::TrackingAllocator tempAlloc;
  fuzz::capForFuzzing(mainAlloc);
  fuzz::capForFuzzing(tempAlloc);
  const fuzz::ArchiveRun run = fuzz::testArchive(stream, mainAlloc, tempAlloc);
  FUZZ_ASSERT(run.violation == nullptr, run.violation);
  FUZZ_ASSERT(mainAlloc.badFrees() == 0 && tempAlloc.badFrees() == 0, "foreign block freed");
  return 0;
}
