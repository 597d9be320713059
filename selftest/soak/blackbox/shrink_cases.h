// The faults a build of shrink_test.cpp shrinks. The sanitized steps watch the shrinker's own
// memory on a fault it shrinks the same way every time (shrink_cases_steady.cpp); the races, hunts
// whose worth is in the many CLI runs they take rather than in how the shrinker was built, are a
// program of their own that the plain Linux step runs (shrink_cases_races.cpp).
#pragma once

#include <vector>

#include "selftest/soak/blackbox/faults.h"

namespace selftest::soak_faults {

std::vector<Fault> shrink_cases();

}  // namespace selftest::soak_faults
