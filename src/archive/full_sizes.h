// full_sizes.h: the checks that the whole 64-bit sizes of an opened archive
// need before the library's readers rely on them.
//
// The header reader keeps every size modulo 2^64, as YkDec's 32-bit reading
// expects: a block whose listed members add up to more than its output gives
// its last member a wrapped size, and positions may pass the end of any
// file. YkDec's reading of the low words never looks at this; readers of the
// whole values refuse such an archive when it is opened.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "io/in_stream.h"
#include "io/result_code.h"

namespace ykdec {

/// RES_BAD_ARCHIVE when a block's members reach past its output, or when the
/// packed streams run past POSITION_MAX.
[[nodiscard]] ResultCode checkFullSizes(const ArchiveIndex& index);

/// Whether block b's output and its packed stream are below 4 GiB, so that
/// the in-memory decoders (whose sizes are 32-bit) can take the block whole.
[[nodiscard]] bool blockFitsInMemory(const ArchiveIndex& index, uint32_t b);

}  // namespace ykdec
