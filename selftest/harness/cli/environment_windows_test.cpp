// The process environment as the harness reads it on Windows, where a value is UTF-16: one with an
// unpaired surrogate is not valid text and counts as unset; any other is read as UTF-8.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <variant>

#include "harness/cli/environment.h"
#include "harness/cli/options.h"

namespace {

using namespace harness;

TEST(ProcessEnvironment, TreatsAValueThatIsNotValidTextAsUnset) {
  constexpr const char* variable = "HARNESS_NOCAPTURE";
  ASSERT_EQ(::_wputenv_s(L"HARNESS_NOCAPTURE", L"\xD800x"), 0);
  EnvironmentReader environment = process_environment();
  EXPECT_EQ(environment(variable), std::nullopt);
  CommandLineOutcome outcome = parse_command_line({"prog"}, environment);
  ASSERT_TRUE(std::holds_alternative<Settings>(outcome));
  EXPECT_FALSE(std::get<Settings>(outcome).capture_off);

  ASSERT_EQ(::_wputenv_s(L"HARNESS_NOCAPTURE", L"caf\u00e9"), 0);
  EXPECT_EQ(environment(variable), "caf\xc3\xa9");
  ASSERT_EQ(::_wputenv_s(L"HARNESS_NOCAPTURE", L""), 0);
  EXPECT_EQ(environment(variable), std::nullopt);
}

}  // namespace
