/*
 * Windows adds no faults, leaving its tests the common ones.
 */
#include "selftest/soak/faults.h"

namespace selftest::soak_faults {

std::vector<Fault> platform_faults() { return {}; }

}  // namespace selftest::soak_faults
