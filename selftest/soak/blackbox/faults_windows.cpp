/*
 * Keeps, in their order, just the common faults marked platform-bound.
 */
#include <utility>

#include "selftest/soak/blackbox/faults.h"

namespace selftest::soak_faults {

std::vector<Fault> hunted_faults() {
  std::vector<Fault> faults;
  // The returned vector is a temporary that lives through the loop, so moving from it is harmless.
  for (Fault& fault : common_faults()) {
    if (fault.platform_bound) faults.push_back(std::move(fault));
  }
  return faults;
}

}  // namespace selftest::soak_faults
