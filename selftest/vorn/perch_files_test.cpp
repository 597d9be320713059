// The files of a perch are never made, opened or read through a link planted at their name: a
// dangling link that points outside the perch is refused, and nothing appears where it points.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "selftest/support/files.h"
#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {
namespace {

constexpr const char* link_agent = "link-agent";
constexpr const char* link_session = "link-session";

struct LinkCase {
  const char* name;
  // The name in the perch that the link takes.
  const char* link_name;
  std::function<ChildResult(const ScratchHome& home)> run;
  int exit_status = 0;
};
void PrintTo(const LinkCase& test_case, std::ostream* out) { *out << test_case.name; }

class LinkInPerch : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkInPerch, IsRefusedAndNothingIsMadeWhereItPoints) {
  ScratchHome home;
  const auto perch = home.register_agent(link_agent, link_session);
  seed_spool(perch / "spool.db", {{"friend", "waits beside a link", 0, 0, 0}});
  const std::filesystem::path outside = home.path() / "outside";
  std::filesystem::create_directories(outside);
  const std::filesystem::path target = outside / GetParam().link_name;
  std::filesystem::remove(perch / GetParam().link_name);
  try {
    std::filesystem::create_symlink(target, perch / GetParam().link_name);
  } catch (const std::filesystem::filesystem_error& failure) {
    GTEST_SKIP() << "no symbolic link can be made here: " << failure.what();
  }

  const ChildResult result = GetParam().run(home);

  EXPECT_FALSE(std::filesystem::exists(target)) << "vorn made a file through the link";
  EXPECT_EQ(result.exit_status, GetParam().exit_status) << result.stderr_bytes;
  EXPECT_NE(result.stderr_bytes.find("link, which vorn never follows"), std::string::npos)
      << result.stderr_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Names, LinkInPerch,
    testing::Values(
        LinkCase{"Spool", "spool.db",
                 [](const ScratchHome& home) { return home.deliver(link_agent, "sender", "body"); },
                 1},
        // The message is stored all the same; only its marker cannot be made.
        LinkCase{
            "PendingMarker", ".has-messages",
            [](const ScratchHome& home) { return home.deliver(link_agent, "sender", "body"); }},
        LinkCase{"IdleMarker", ".idle-ready",
                 [](const ScratchHome& home) { return home.run_hook("hook-idle", link_session); }},
        LinkCase{
            "CheckLock", ".check-lock",
            [](const ScratchHome& home) { return home.run_hook("hook-check", link_session); }}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// The agent record is read only as itself: a link at `info.json` to a record that names the
// session does not make the perch that session's agent.
TEST(AgentRecord, IsNotReadThroughALink) {
  ScratchHome home;
  const auto perch = home.register_agent(link_agent, link_session);
  const std::filesystem::path outside = home.path() / "outside" / "info.json";
  std::filesystem::create_directories(outside.parent_path());
  std::filesystem::rename(perch / "info.json", outside);
  try {
    std::filesystem::create_symlink(outside, perch / "info.json");
  } catch (const std::filesystem::filesystem_error& failure) {
    GTEST_SKIP() << "no symbolic link can be made here: " << failure.what();
  }

  const ChildResult idle = home.run_hook("hook-idle", link_session);

  EXPECT_EQ(idle.exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(perch / ".idle-ready")) << "the record was read";
  EXPECT_NE(idle.stderr_bytes.find("no agent is registered for session"), std::string::npos)
      << idle.stderr_bytes;
}

}  // namespace
}  // namespace selftest::vorn
