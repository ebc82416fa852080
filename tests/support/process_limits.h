// process_limits.h: what the process limits that tests put on a child really do here.
#pragma once

#include <cstdint>

namespace ykdec::test {

/// Whether an address-space limit (RLIMIT_AS) of `bytes` takes effect in a child
/// process. It does not under qemu-user, which accepts the limit but keeps it off its own
/// memory, and so off the emulated program's.
[[nodiscard]] bool addressSpaceLimitApplies(uint64_t bytes);

}  // namespace ykdec::test
