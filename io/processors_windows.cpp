/*
 * Counts the bits set in the process affinity mask, falling back to the hardware thread count.
 */
#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "io/processors.h"
#include "io/windows_api.h"

namespace io {

std::size_t usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  std::size_t count = std::thread::hardware_concurrency();
  // The mask is zero despite success when the process spans several processor groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    count = static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  // hardware_concurrency may report 0 for unknown.
  return std::max<std::size_t>(count, 1);
}

}  // namespace io
