// Command lines vorn does not accept: exit status 2 and the usage on standard error.
#include <gtest/gtest.h>

#include "scratch_home.h"

namespace vorn_test {
namespace {

class UsageError : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageError, ExitsTwoWithUsageOnStandardError) {
  ScratchHome home;
  home.register_agent("agent", "session");

  const VornResult result =
      home.run({.arguments = GetParam(), .environment = {{"VORN_SESSION_ID", "session"}}});

  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("vorn: ")) << result.err;
  EXPECT_NE(result.err.find("usage: vorn"), std::string::npos) << result.err;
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

}  // namespace
}  // namespace vorn_test
