// The process environment as the harness reads it, where a value is bytes: one that is not UTF-8
// counts as unset.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <variant>

#include "harness/cli/environment.h"
#include "harness/cli/options.h"

namespace {

using namespace harness;

TEST(ProcessEnvironment, TreatsAValueThatIsNotUtf8AsUnset) {
  constexpr const char* variable = "HARNESS_NOCAPTURE";
  ASSERT_EQ(::setenv(variable, "\xff", 1), 0);
  EnvironmentReader environment = process_environment();
  EXPECT_EQ(environment(variable), std::nullopt);
  CommandLineOutcome outcome = parse_command_line({"prog"}, environment);
  ASSERT_TRUE(std::holds_alternative<Settings>(outcome));
  EXPECT_FALSE(std::get<Settings>(outcome).capture_off);

  ASSERT_EQ(::setenv(variable, "", 1), 0);
  EXPECT_EQ(environment(variable), "");
  ASSERT_EQ(::setenv(variable, "caf\xc3\xa9", 1), 0);
  EXPECT_EQ(environment(variable), "caf\xc3\xa9");
  ASSERT_EQ(::unsetenv(variable), 0);
  EXPECT_EQ(environment(variable), std::nullopt);
}

}  // namespace
