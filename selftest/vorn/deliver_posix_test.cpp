// deliver on POSIX: the characters that only Windows reserves are ordinary in an agent name here.
#include <gtest/gtest.h>

#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {
namespace {

TEST(Deliver, NamesThatOnlyWindowsRefusesAreDelivered) {
  ScratchHome home;
  for (const std::string agent : {"C:agent", "a:b", "agent.", "...", "agent ", "a|b*c?<d>"}) {
    SCOPED_TRACE(agent);
    const auto perch = home.register_agent(agent, "session of " + agent);

    const ChildResult delivered = home.deliver(agent, "sender", "for " + agent);

    EXPECT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
    const auto rows = read_spool(perch / "spool.db");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].body, "for " + agent);
  }
}

}  // namespace
}  // namespace selftest::vorn
