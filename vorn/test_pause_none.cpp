/*
 * Makes pauses return at once and leaves the given wait unchanged.
 */
#include "vorn/test_pause.h"

namespace vorn {

void test_pause(std::string_view) {}

std::chrono::seconds lock_wait_limit(std::chrono::seconds shipped) { return shipped; }

}  // namespace vorn
