// How many processors this process may use: what a default of "one job per processor" should be
// sized by. A process limited to some processors (an affinity mask: taskset, a CI runner's
// cgroup cpuset, Windows' process affinity) or to a share of their time (a container's CPU quota,
// cgroup v2's cpu.max, rounded up) is given that many, not the machine's count. At least 1.
#pragma once

#include <cstddef>

namespace io {

std::size_t usable_processors();

}  // namespace io
