/*
 * Leaves the registry untouched, so callers need no platform check.
 */
#include "soak/irregular_perch.h"

namespace soak {

void add_irregular_foreign_perch(const std::filesystem::path&) {}

}  // namespace soak
