// hook-idle as the host runs it when it stops: it marks the agent idle and nothing else.
#include <gtest/gtest.h>

#include "selftest/support/files.h"
#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {
namespace {

// Runs hook-idle as a child process in a scratch home and judges it by exit status, output and the
// files left in the perch. One test fills inbox, spool and pending marker first, so that any
// handling of messages would show; the other passes a session that no agent registered.
TEST(HookIdle, SetsIdleMarkerPrintsNothingAndLeavesInboxAndSpoolAlone) {
  ScratchHome home;
  const auto perch = home.register_agent("idle-agent", "idle-session");
  const auto message = perch / "inbox" / "1700000000000000000-99999.msg";
  const std::string content = "__REPLY_TO__:late-sender\nLate message for idle drain";
  write_file(message, content);
  seed_spool(perch / "spool.db", {{"friend", "waiting in the spool", 0, 0, 0}});
  write_file(perch / ".has-messages", "");

  const ChildResult result = home.run_hook("hook-idle", "idle-session");

  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(std::filesystem::exists(perch / ".idle-ready"));
  std::vector<std::string> inbox;
  for (const auto& entry : std::filesystem::directory_iterator(perch / "inbox")) {
    inbox.push_back(entry.path().filename().string());
  }
  // Comparing the whole listing catches an added file as well as a removed or renamed message.
  EXPECT_EQ(inbox, std::vector<std::string>{message.filename().string()});
  EXPECT_EQ(read_file(message), content);
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 0) << "only hook-check shows messages";
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
}

TEST(HookIdle, UnknownSessionIsNotedAndMarksNoAgent) {
  ScratchHome home;
  const auto perch = home.register_agent("idle-agent", "idle-session");

  const ChildResult result = home.run_hook("hook-idle", "nobody-knows-this-session");

  // An unknown session still exits with 0 and leaves standard output empty; the only trace is the
  // note on standard error.
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(result.stderr_bytes.starts_with("vorn: hook-idle: ")) << result.stderr_bytes;
  EXPECT_FALSE(std::filesystem::exists(perch / ".idle-ready"));
}

}  // namespace
}  // namespace selftest::vorn
