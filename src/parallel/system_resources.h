// system_resources.h: how many CPUs and how much memory a run may use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ykdec {

/// The CPUs of the process's affinity mask, capped by the CPU quota of its control group
/// (cgroup v2 cpu.max, of its own group and every group above it). At least 1.
[[nodiscard]] uint32_t usableCpuCount();

/// The CPUs a cpu.max line allows ("max 100000" none: nothing; "150000 100000": 2, rounded up).
[[nodiscard]] std::optional<uint32_t> cpusOfQuota(const std::string& cpuMaxLine);

/// A quarter of the physical memory; 256 MiB when it cannot be told.
[[nodiscard]] uint64_t defaultMemoryBudget();

}  // namespace ykdec
