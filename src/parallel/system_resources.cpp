// system_resources.cpp: how many CPUs and how much memory a run may use.
#include "parallel/system_resources.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace ykdec {
namespace {

uint32_t affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

/// The process's cgroup v2 path ("0::/some/group"), empty when there is none.
std::string ownGroup() {
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return {};
}

}  // namespace

std::optional<uint32_t> cpusOfQuota(const std::string& cpuMaxLine) {
  std::istringstream in(cpuMaxLine);
  std::string quota;
  uint64_t period = 0;
  if (!(in >> quota >> period) || quota == "max" || period == 0) return std::nullopt;
  uint64_t limit = 0;
  std::istringstream number(quota);
  if (!(number >> limit) || limit == 0) return std::nullopt;
  return static_cast<uint32_t>(std::max<uint64_t>(1, (limit + period - 1) / period));
}

uint32_t usableCpuCount() {
  uint32_t count = affinityCount();
  // A quota anywhere on the way up to the root limits the group below it.
  std::string group = ownGroup();
  for (;;) {
    std::ifstream file("/sys/fs/cgroup" + (group == "/" ? std::string() : group) + "/cpu.max");
    std::string line;
    if (file && std::getline(file, line)) {
      if (const auto quota = cpusOfQuota(line)) count = std::min(count, *quota);
    }
    if (group.empty() || group == "/") break;
    const size_t slash = group.rfind('/');
    group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
  }
  return std::max(1u, count);
}

uint64_t defaultMemoryBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return uint64_t{256} << 20;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
}

}  // namespace ykdec
