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

// Names that Windows refuses as file names, and so only POSIX can give a perch.
INSTANTIATE_TEST_SUITE_P(
    PosixRecipients, DeliverRefusal,
    testing::Values(RefusalCase{"RecipientWithLineFeed", "a\nb", "sender", "body", true},
                    RefusalCase{"RecipientWithEscape", "boss\x1b[31m", "sender", "body", true},
                    RefusalCase{"RecipientWithDelete", "a\x7f", "sender", "body", true}),
    refusal_case_name);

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

// SQLite opens a database only when the full path of its journal ("-journal" added) fits in
// 512 bytes here: a spool path one byte longer than that allows is refused in so many words,
// before anything is made, and the longest one it allows works.
TEST(Deliver, SpoolPathTooLongForSqliteIsSaidPlainly) {
  struct Case {
    std::size_t spool_path_length;
    int exit_status;
  };
  for (const Case& test_case : {Case{504, 0}, Case{505, 1}}) {
    SCOPED_TRACE(test_case.spool_path_length);
    ScratchHome home;
    const std::filesystem::path trel_home =
        home.path() / std::string(150, 'd') / std::string(150, 'e') / ".trel";
    const std::size_t fixed_length = utf8_text(trel_home / "vornery").size() +
                                     std::string_view("/").size() +
                                     std::string_view("/spool.db").size();
    ASSERT_LT(fixed_length, test_case.spool_path_length);
    const std::string agent(test_case.spool_path_length - fixed_length, 'a');
    const std::filesystem::path perch = trel_home / "vornery" / agent;
    std::filesystem::create_directories(perch);

    const ChildResult result = home.run({.arguments = {"deliver", agent, "sender"},
                                         .environment = {{"TREL_HOME", utf8_text(trel_home)}},
                                         .input = "a message for a deep perch"});

    ASSERT_EQ(utf8_text(perch / "spool.db").size(), test_case.spool_path_length);
    EXPECT_EQ(result.exit_status, test_case.exit_status) << result.stderr_bytes;
    if (test_case.exit_status == 0) {
      EXPECT_EQ(read_spool(perch / "spool.db").size(), 1u);
    } else {
      EXPECT_NE(result.stderr_bytes.find("the path is too long for SQLite (505 bytes; with "
                                         "\"-journal\" added it must fit in 512)"),
                std::string::npos)
          << result.stderr_bytes;
      EXPECT_FALSE(std::filesystem::exists(perch / "spool.db"));
    }
  }
}

}  // namespace
}  // namespace selftest::vorn
