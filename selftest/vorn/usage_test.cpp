// Command lines vorn does not accept: exit status 2 and the usage on standard error.
#include <gtest/gtest.h>

#include "selftest/vorn/scratch_home.h"

namespace selftest::vorn {
namespace {

class UsageError : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageError, ExitsTwoWithUsageOnStandardError) {
  ScratchHome home;
  home.register_agent("agent", "session");

  const ChildResult result =
      home.run({.arguments = GetParam(), .environment = {{"VORN_SESSION_ID", "session"}}});

  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(result.stderr_bytes.starts_with("vorn: ")) << result.stderr_bytes;
  EXPECT_NE(result.stderr_bytes.find("usage: vorn"), std::string::npos) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes.find('\r'), std::string::npos) << "line ends translated";
  EXPECT_FALSE(std::filesystem::exists(home.vornery() / "agent" / ".idle-ready"));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, UsageError,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"hook-chek"},
                                         std::vector<std::string>{"hook-check", "extra"},
                                         std::vector<std::string>{"hook-idle", "extra"},
                                         std::vector<std::string>{"deliver"},
                                         std::vector<std::string>{"deliver", "agent"},
                                         std::vector<std::string>{"deliver", "agent", "me", "x"}));

// Each argument reaches vorn as one argument, byte for byte: the unknown subcommand is quoted back
// in the message. On Windows this is the round trip through one command-line string.
TEST(Usage, ArgumentsArriveExactlyAsGiven) {
  const std::vector<std::string> arguments = {
      "",
      "two words",
      "tab\tand\nline",
      "quote \" inside",
      "back\\slash",
      "trailing backslash\\",
      "backslashes before a quote \\\\\"",
      "\\\\server\\share",
      "caf\xc3\xa9 \xe3\x82\xa8",
  };
  ScratchHome home;
  for (const std::string& argument : arguments) {
    SCOPED_TRACE(argument);

    const ChildResult result = home.run({.arguments = {argument}});

    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.stderr_bytes.find("unknown subcommand \"" + argument + "\"\n"),
              std::string::npos)
        << result.stderr_bytes;
  }
}

// A long unknown subcommand is shown cut, with a note of how much was cut: an argument of 30 KB
// (Windows keeps a command line under 32 K characters) must not make a line of 30 KB.
TEST(Usage, LongUnknownSubcommandIsCut) {
  ScratchHome home;

  const ChildResult result = home.run({.arguments = {std::string(30000, 'x')}});

  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.stderr_bytes.find("unknown subcommand \"" + std::string(300, 'x') +
                                     "\" (29700 more bytes cut)\n"),
            std::string::npos)
      << result.stderr_bytes.substr(0, 1000);
  EXPECT_LT(result.stderr_bytes.size(), 1000u);
}

}  // namespace
}  // namespace selftest::vorn
