// hook-check on Windows: a spool with the read-only attribute.
#include <gtest/gtest.h>

#include "selftest/vorn/hook_check_obstruction.h"

namespace selftest::vorn {
namespace {

// Adds a case to the parameterized HookCheckObstructed suite: the lambda receives the agent's
// perch, makes the spool.db inside it read-only and passes on what make_spool_read_only returns,
// while obstruction_case_name supplies the test's name.
INSTANTIATE_TEST_SUITE_P(Windows, HookCheckObstructed,
                         testing::Values(ObstructionCase{"ReadOnlySpool",
                                                         [](const std::filesystem::path& perch) {
                                                           return make_spool_read_only(perch /
                                                                                       "spool.db");
                                                         }}),
                         obstruction_case_name);

}  // namespace
}  // namespace selftest::vorn
