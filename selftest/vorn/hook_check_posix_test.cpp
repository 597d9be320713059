// hook-check on POSIX: the obstacles only this platform can make, and a host that reads the
// output from a socket. A privileged test (root) writes through file modes, so a read-only spool
// is then made immutable instead, where the file system allows it.
#include <gtest/gtest.h>

#include <string>

#include "selftest/support/child_process.h"
#include "selftest/vorn/hook_check_obstruction.h"
#include "selftest/vorn/paused_check.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {
namespace {

bool change_attributes(const std::filesystem::path& path, const char* change) {
  const ChildResult result =
      run_child("/usr/bin/chattr", {.arguments = {change, path.string()}, .input = ""});
  return result.exit_status == 0;
}

std::unique_ptr<Obstacle> make_read_only(const std::filesystem::path& perch) {
  const std::filesystem::path spool = perch / "spool.db";
  if (auto obstacle = make_spool_read_only(spool)) return obstacle;
  if (!change_attributes(spool, "+i")) return nullptr;
  auto obstacle = std::make_unique<Obstacle>([spool] { change_attributes(spool, "-i"); });
  if (is_writable(spool)) return nullptr;
  return obstacle;
}

// A file size limit of 0 fails every write to a file as a full disk does (with the signal it
// raises ignored), while reads and the pipes to the test still work.
ChildResult run_on_full_disk(const ScratchHome& home, std::string_view session_id) {
  ChildOptions options = home.hook_options("hook-check", session_id);
  options.arguments.insert(
      options.arguments.begin(),
      {"-c", "ulimit -f 0 && trap '' XFSZ && exec \"$0\" \"$@\"", build_paths::vorn});
  return home.run(options, "/bin/sh");
}

INSTANTIATE_TEST_SUITE_P(Posix, HookCheckObstructed,
                         testing::Values(ObstructionCase{"ReadOnlySpool", make_read_only},
                                         ObstructionCase{"FullDisk",
                                                         [](const std::filesystem::path&) {
                                                           return std::make_unique<Obstacle>([] {});
                                                         },
                                                         run_on_full_disk}),
                         obstruction_case_name);

// Some hosts give a hook one end of a socket pair for its output, not a pipe. A host that is slow
// to read it holds up no delivery either: an output larger than the socket takes at once (its
// send buffer is the smallest there is, the body short enough for the check to try) is finished
// with no lock of the spool held, and a delivery meanwhile waits for the next check.
TEST(HookCheck, DeliveryGoesThroughWhileTheCheckPrintsToASocket) {
  ScratchHome home;
  const auto perch = home.register_agent("check-agent", "check-session");
  const std::string body = "longer than a socket takes" + std::string(50000, '.');
  seed_spool(perch / "spool.db", {{"friend", body, 0, 0, 0}});
  write_file(perch / ".has-messages", "");

  PausedCheck paused(home, "check-session", "hook-check: waiting for the host",
                     [](ChildOptions& options) { options.stdout_socket = true; });
  const ChildResult delivered = home.deliver("check-agent", "bystander", "sent during the print");
  const ChildResult check = paused.resume();

  ASSERT_TRUE(paused.reached()) << "hook-check never waited for its host: " << check.stderr_bytes;
  EXPECT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
  ASSERT_EQ(check.exit_status, 0) << check.stderr_bytes;
  EXPECT_NE(check.stdout_bytes.find(body), std::string::npos) << check.stderr_bytes;
  EXPECT_EQ(check.stdout_bytes.find("sent during the print"), std::string::npos);
  const auto after = read_spool(perch / "spool.db");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].delivered, 1);
  EXPECT_EQ(after[1].delivered, 0) << "marked although the check never showed it";
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
}

}  // namespace
}  // namespace selftest::vorn
