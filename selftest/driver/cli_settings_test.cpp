/*
 * Checks which variable values read_cli_run_settings accepts, feeding it a map instead of the real
 * environment. It returns either settings or a SettingsError, so the accepting tests assert which
 * one they got before std::get, which throws on the wrong one.
 */
#include "driver/cli_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace {

using namespace std::chrono_literals;

// The returned reader keeps its own copy of the map, so it may outlive the argument. An absent
// name gives nullopt, which differs from a variable set to empty text.
io::EnvironmentReader reader(std::map<std::string, std::string> variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(CliRunSettings, NothingSetTracesNothingAndWaitsForever) {
  auto outcome = driver::read_cli_run_settings(reader({}));
  ASSERT_TRUE(std::holds_alternative<driver::CliRunSettings>(outcome));
  EXPECT_FALSE(std::get<driver::CliRunSettings>(outcome).trace);
  EXPECT_EQ(std::get<driver::CliRunSettings>(outcome).time_limit, std::nullopt);
}

TEST(CliRunSettings, TraceIsOnlyOneOrZero) {
  for (auto [value, trace] : {std::pair{"1", true}, std::pair{"0", false}}) {
    auto outcome = driver::read_cli_run_settings(reader({{"HOOK_CHAIN_TRACE", value}}));
    ASSERT_TRUE(std::holds_alternative<driver::CliRunSettings>(outcome)) << value;
    EXPECT_EQ(std::get<driver::CliRunSettings>(outcome).trace, trace) << value;
  }
}

// The refusals are shown whole by the black-box tests; these are the edges of what is accepted.
TEST(CliRunSettings, TimeLimitTakesSecondsToTheMillisecond) {
  // Decimals count by place, so the "5" of "2.5" is 500 ms, and leading zeros do not matter. The
  // last row needs more than 32 bits.
  const std::pair<std::string, std::chrono::milliseconds> accepted[] = {
      {"1", 1000ms},
      {"0.001", 1ms},
      {"2.5", 2500ms},
      {"007.250", 7250ms},
      {"1000000000", std::chrono::milliseconds(1'000'000'000'000)},
  };
  for (const auto& [value, limit] : accepted) {
    auto outcome = driver::read_cli_run_settings(reader({{"HOOK_CHAIN_CLI_TIMEOUT", value}}));
    ASSERT_TRUE(std::holds_alternative<driver::CliRunSettings>(outcome)) << value;
    EXPECT_EQ(std::get<driver::CliRunSettings>(outcome).time_limit, limit) << value;
  }
  // Refused are zero, a value finer than a millisecond, a point without digits on both sides, and
  // any comma, blank, sign or exponent.
  for (const char* value : {"0", "0.0004", ".5", "5.", "1,5", " 1", "+1", "1e3", "99999999999"}) {
    auto outcome = driver::read_cli_run_settings(reader({{"HOOK_CHAIN_CLI_TIMEOUT", value}}));
    EXPECT_TRUE(std::holds_alternative<driver::SettingsError>(outcome)) << value;
  }
}

}  // namespace
