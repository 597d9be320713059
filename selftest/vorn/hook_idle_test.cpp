// hook-idle as the host runs it when it stops: it marks the agent idle and nothing else.
#include <gtest/gtest.h>

#include "scratch_home.h"
#include "spool_rows.h"

namespace vorn_test {
namespace {

TEST(HookIdle, SetsIdleMarkerPrintsNothingAndLeavesInboxAndSpoolAlone) {
  ScratchHome home;
  const auto perch = home.register_agent("idle-agent", "idle-session");
  const auto message = perch / "inbox" / "1700000000000000000-99999.msg";
  const std::string content = "__REPLY_TO__:late-sender\nLate message for idle drain";
  write_file(message, content);
  seed_spool(perch / "spool.db", {{"friend", "waiting in the spool", 0, 0, 0}});
  write_file(perch / ".has-messages", "");

  const VornResult result = home.run_hook("hook-idle", "idle-session");

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(std::filesystem::exists(perch / ".idle-ready"));
  std::vector<std::string> inbox;
  for (const auto& entry : std::filesystem::directory_iterator(perch / "inbox")) {
    inbox.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(inbox, std::vector<std::string>{message.filename().string()});
  EXPECT_EQ(read_file(message), content);
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 0) << "only hook-check shows messages";
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
}

TEST(HookIdle, UnknownSessionIsNotedAndMarksNoAgent) {
  ScratchHome home;
  const auto perch = home.register_agent("idle-agent", "idle-session");

  const VornResult result = home.run_hook("hook-idle", "nobody-knows-this-session");

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("vorn: hook-idle: ")) << result.err;
  EXPECT_FALSE(std::filesystem::exists(perch / ".idle-ready"));
}

}  // namespace
}  // namespace vorn_test
