#include "selftest/soak/blackbox/shrink_cases.h"

namespace selftest::soak_faults {

// Its smallest sequence needs several operations: three deliveries and a check.
std::vector<Fault> shrink_cases() { return {Fault{"drop-every-third-delivery", not_shown}}; }

}  // namespace selftest::soak_faults
