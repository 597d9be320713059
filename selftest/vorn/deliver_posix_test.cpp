// deliver on POSIX: the characters that only Windows reserves are ordinary in an agent name here,
// and a shell can show how much of standard input was read.
#include <gtest/gtest.h>

#include "selftest/support/files.h"
#include "selftest/vorn/deliver_refusal.h"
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

// A body past the limit is refused once one byte past it has been read: the rest is never read,
// however long it is. The shell's standard input is a file that vorn shares with `cat`, so what
// `cat` passes on to `wc` is what vorn left unread.
TEST(Deliver, ReadsOneBytePastTheLimitAndNoMore) {
  constexpr std::size_t body_size = 8 << 20;
  ScratchHome home;
  const auto perch = home.register_agent("limit-agent", "limit-session");
  const std::filesystem::path body = home.path() / "body";
  write_file(body, std::string(body_size, 'b'));

  const ChildResult result = home.run(
      {.arguments =
           {"-c", "{ \"$0\" deliver limit-agent sender; echo \"status $?\"; cat | wc -c; } <\"$1\"",
            build_paths::vorn, utf8_text(body)}},
      "/bin/sh");

  EXPECT_EQ(result.stdout_bytes,
            "status 1\n" + std::to_string(body_size - message_body_limit - 1) + "\n");
  EXPECT_NE(result.stderr_bytes.find("the body is longer than 1 MiB (1048576 bytes)"),
            std::string::npos)
      << result.stderr_bytes;
  EXPECT_FALSE(std::filesystem::exists(perch / "spool.db"));
  EXPECT_FALSE(std::filesystem::exists(perch / ".has-messages"));
}

}  // namespace
}  // namespace selftest::vorn
