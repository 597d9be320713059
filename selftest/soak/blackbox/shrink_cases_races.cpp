#include <utility>

#include "selftest/soak/blackbox/shrink_cases.h"

namespace selftest::soak_faults {

// They need two runs at once, as the bursts of a default plan have them. The races that only a
// step of their own meets (a host that reads late, first deliveries to a dropped spool) are
// shrunk by their hunts: every candidate of a late host costs its wait, and the confirming tries
// of a race would make minutes of it.
std::vector<Fault> shrink_cases() {
  std::vector<Fault> races;
  for (Fault& fault : hunted_faults()) {
    if (fault.timing && fault.met_by_bursts) races.push_back(std::move(fault));
  }
  return races;
}

}  // namespace selftest::soak_faults
