#include <utility>

#include "selftest/soak/shrink_cases.h"

namespace selftest::soak_faults {

// They need two runs at once.
std::vector<Fault> shrink_cases() {
  std::vector<Fault> races;
  for (Fault& fault : hunted_faults()) {
    if (fault.timing) races.push_back(std::move(fault));
  }
  return races;
}

}  // namespace selftest::soak_faults
