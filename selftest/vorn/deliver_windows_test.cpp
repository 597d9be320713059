// deliver on Windows: names that Windows would read as a drive, a stream or a device character,
// or would strip of a trailing dot or space (turning "..." into the vornery directory itself and
// "real-agent." into another agent's perch), are refused like a path separator.
#include "selftest/vorn/deliver_refusal.h"

namespace selftest::vorn {
namespace {

INSTANTIATE_TEST_SUITE_P(
    WindowsRecipients, DeliverRefusal,
    testing::Values(RefusalCase{"DriveRelative", "C:real-agent"}, RefusalCase{"DriveOnly", "C:"},
                    RefusalCase{"Stream", "a:b"}, RefusalCase{"TrailingDot", "real-agent."},
                    RefusalCase{"ThreeDots", "..."}, RefusalCase{"TrailingSpace", "real-agent "},
                    RefusalCase{"Wildcard", "real-*"}, RefusalCase{"Question", "real-agen?"},
                    RefusalCase{"Pipe", "a|b"}, RefusalCase{"Quote", "a\"b"},
                    RefusalCase{"Angle", "a<b>"}, RefusalCase{"Tab", "a\tb"}),
    refusal_case_name);

}  // namespace
}  // namespace selftest::vorn
