#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "io/processors.h"

namespace io {
namespace {

// The processors a CPU quota gives, rounded up: cgroup v2's cpu.max ("QUOTA PERIOD", or "max" for
// none) of the process's own cgroup, or of the root one where /proc does not name it.
std::optional<std::size_t> quota_processors() {
  std::string group;
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    if (line.rfind("0::", 0) == 0) group = line.substr(3);
  }
  for (const std::string& folder : {"/sys/fs/cgroup" + group, std::string("/sys/fs/cgroup")}) {
    std::ifstream limit(folder + "/cpu.max");
    std::string quota;
    std::uint64_t period = 0;
    if (!(limit >> quota >> period)) continue;
    if (quota == "max" || period == 0) return std::nullopt;
    std::uint64_t microseconds = 0;
    std::istringstream(quota) >> microseconds;
    if (microseconds == 0) return std::nullopt;
    return static_cast<std::size_t>((microseconds + period - 1) / period);
  }
  return std::nullopt;
}

}  // namespace

std::size_t usable_processors() {
  std::size_t count = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    count = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  if (std::optional<std::size_t> quota = quota_processors()) count = std::min(count, *quota);
  return std::max<std::size_t>(count, 1);
}

}  // namespace io
