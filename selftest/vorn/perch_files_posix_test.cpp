// The files vorn makes for an agent are the user's alone: mode 0600 whatever the umask of the
// process that runs vorn, one that would give them to everyone as well as one that would take
// the owner's own writing away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "selftest/support/files.h"
#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {
namespace {

constexpr const char* private_agent = "private-agent";
constexpr const char* private_session = "private-session";

class PerchFileModes : public testing::TestWithParam<const char*> {};

// The file's permission bits, read without following a link.
mode_t permissions_of(const std::filesystem::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return 07777;
  return status.st_mode & 07777;
}

TEST_P(PerchFileModes, AreTheUsersAlone) {
  ScratchHome home;
  const auto perch = home.register_agent(private_agent, private_session);
  // Runs vorn under the umask of the case.
  const auto run = [&](ChildOptions options) {
    options.arguments.insert(
        options.arguments.begin(),
        {"-c", std::string("umask ") + GetParam() + " && exec \"$0\" \"$@\"", build_paths::vorn});
    return home.run(std::move(options), "/bin/sh");
  };
  const auto expect_private = [](const std::filesystem::path& path) {
    EXPECT_EQ(permissions_of(path), 0600u) << std::oct << permissions_of(path) << " " << path;
  };

  const ChildResult delivered = run({.arguments = {"deliver", private_agent, "sender"},
                                     .environment = {{"VORN_SESSION_ID", std::nullopt}},
                                     .input = "a private message"});
  ASSERT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
  expect_private(perch / "spool.db");
  expect_private(perch / ".has-messages");

  const ChildResult idle = run(home.hook_options("hook-idle", private_session));
  ASSERT_EQ(idle.exit_status, 0) << idle.stderr_bytes;
  expect_private(perch / ".idle-ready");
  expect_private(home.vornery() / ".session-cache");

  const ChildResult check = run(home.hook_options("hook-check", private_session));
  ASSERT_EQ(check.exit_status, 0) << check.stderr_bytes;
  ASSERT_NE(check.stdout_bytes.find("a private message"), std::string::npos) << check.stderr_bytes;
  expect_private(perch / ".check-lock");
}

// A spool that an earlier version left readable by all, with the journal of a writer that died
// beside it, is the user's alone after the next run: as a marker is, on every open. A spool made
// read-only keeps the owner's rights as they are, and so stays an obstacle rather than writable.
TEST(SpoolFileMode, OneThatOthersCouldReadIsMadePrivate) {
  ScratchHome home;
  const auto perch = home.register_agent(private_agent, private_session);
  seed_spool(perch / "spool.db", {{"friend", "once readable by all", 0, 0, 0}});
  const std::filesystem::path journal = perch / "spool.db-journal";
  write_file(journal, "");
  std::filesystem::permissions(perch / "spool.db", std::filesystem::perms(0644));
  std::filesystem::permissions(journal, std::filesystem::perms(0664));

  const ChildResult check = home.run_hook("hook-check", private_session);

  ASSERT_EQ(check.exit_status, 0) << check.stderr_bytes;
  EXPECT_NE(check.stdout_bytes.find("once readable by all"), std::string::npos)
      << check.stderr_bytes;
  EXPECT_EQ(permissions_of(perch / "spool.db"), 0600u);
  if (std::filesystem::exists(journal)) {
    EXPECT_EQ(permissions_of(journal), 0600u);
  }

  std::filesystem::permissions(perch / "spool.db", std::filesystem::perms(0444));
  const ChildResult read_only = home.run_hook("hook-check", private_session);
  EXPECT_EQ(read_only.exit_status, 0) << read_only.stderr_bytes;
  EXPECT_EQ(permissions_of(perch / "spool.db"), 0400u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, PerchFileModes, testing::Values("000", "022", "277"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string("Umask") + info.param;
                         });

}  // namespace
}  // namespace selftest::vorn
