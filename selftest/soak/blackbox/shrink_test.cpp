// Shrinking against faulty_vorn, in this process, so that the counterexample it ends on can be run
// again without each of its operations in turn. A shrunk sequence that claims to be 1-minimal
// must need every one of them: for a fault that breaks its promise on every run, and for the
// races, whose candidates shrinking runs more than once before it gives up on them. Which faults
// a build of this file shrinks is its shrink_cases_*.cpp's choice.
#include "soak/search/shrink.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "driver/cli_path.h"
#include "fixture/temp_home.h"
#include "selftest/soak/blackbox/faults.h"
#include "selftest/soak/blackbox/shrink_cases.h"
#include "selftest/support/scoped_variable.h"
#include "selftest/support/scratch_directory.h"
#include "soak/options.h"
#include "soak/plan/plan.h"
#include "soak/run/execution.h"

namespace {

using namespace selftest::soak_faults;

soak::Plan without(soak::Plan plan, std::size_t step, std::size_t operation) {
  auto& operations = plan.steps[step].operations;
  operations.erase(operations.begin() + static_cast<std::ptrdiff_t>(operation));
  if (operations.empty()) plan.steps.erase(plan.steps.begin() + static_cast<std::ptrdiff_t>(step));
  return plan;
}

// Enough of a plan to tell its operations apart in a failure's message.
std::string described(const soak::Plan& plan) {
  std::string text;
  for (std::size_t step = 0; step < plan.steps.size(); ++step) {
    text.append("\n").append(std::to_string(step + 1)).append(".");
    for (const soak::Operation& operation : plan.steps[step].operations) {
      text.append(" ").append(soak::kind_row(operation.kind).name);
      text += " (agent " + std::to_string(operation.agent) + ", delay " +
              std::to_string(operation.delay_permille.value_or(0)) + ", read delay " +
              std::to_string(operation.read_delay_permille.value_or(0)) + ")";
    }
  }
  return text;
}

class ShrinkingFaultyVorn : public testing::TestWithParam<Fault> {};

TEST_P(ShrinkingFaultyVorn, EndsOnASequenceThatNeedsEveryOneOfItsOperations) {
  const Fault& fault = GetParam();
  selftest::ScratchDirectory temporary("hook_soak_shrink_test.");
  std::string directory = temporary.path().string();
  selftest::ScopedVariable tmpdir("TMPDIR", directory);
  selftest::ScopedVariable tmp("TMP", directory);
  selftest::ScopedVariable temp("TEMP", directory);
  selftest::ScopedVariable chosen("SOAK_FAULT", fault.name);
  fixture::use_cli_path(driver::cli_path_text());

  auto parsed = soak::parse_options(with(fault_arguments, fault.arguments), 0);
  ASSERT_TRUE(std::holds_alternative<soak::Options>(parsed));
  const auto& options = std::get<soak::Options>(parsed);
  soak::ExecutionSettings settings;
  settings.typical_run = soak::measure_typical_run();
  settings.run_limit = options.run_limit;
  settings.busy_wait = options.busy_wait;
  settings.keep_home_on_violation = true;

  soak::Plan plan = soak::make_plan(options.plan);
  // The bursts go: what is held to a size below is a race of two runs at once, and a burst's
  // dozen runs at once leave the shrinker more runs to keep by the odds of a race (the bursts'
  // own test shows they meet each race).
  if (fault.timing) {
    std::erase_if(plan.steps, [&](const soak::Step& step) {
      return step.operations.size() > options.plan.threads;
    });
  }
  soak::Execution found = soak::execute(plan, settings);
  if (!found.violation && fault.timing) GTEST_SKIP() << "the race did not happen in this run";
  ASSERT_TRUE(found.violation);
  std::string_view promise = found.violation->promise;
  soak::Shrunk shrunk = soak::shrink(
      plan, std::move(found),
      [&](const soak::Plan& candidate) { return soak::execute(candidate, settings); },
      // The product's attempt limit: a race confirmed on a loaded machine needs many runs.
      soak::ShrinkSettings{1000, fault.timing});
  // Only the counterexample's home is left, and it goes with it.
  shrunk.execution.kept_home.reset();
  ASSERT_TRUE(shrunk.one_minimal) << shrunk.attempts << " attempts, ended on "
                                  << shrunk.plan.steps.size() << " steps and "
                                  << soak::count_operations(shrunk.plan) << " operations";

  // A race's 1-minimality is the shrinker's with odds of 49 to 1 for each candidate (shrink.h): a
  // removal that breaks the promise once in a while on a loaded machine says nothing against it,
  // so a race is held to the size a counterexample of two runs at once needs instead.
  if (fault.timing) {
    EXPECT_LE(soak::count_operations(shrunk.plan), 3u) << described(shrunk.plan);
    return;
  }
  settings.keep_home_on_violation = false;
  for (std::size_t step = 0; step < shrunk.plan.steps.size(); ++step) {
    for (std::size_t operation = 0; operation < shrunk.plan.steps[step].operations.size();
         ++operation) {
      soak::Plan candidate = without(shrunk.plan, step, operation);
      soak::Execution execution = soak::execute(candidate, settings);
      EXPECT_FALSE(execution.violation && execution.violation->promise == promise)
          << "step " << step + 1 << " still fails without its operation " << operation + 1 << ": "
          << execution.violation->text << described(shrunk.plan);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, ShrinkingFaultyVorn,
                         testing::ValuesIn(selftest::soak_faults::shrink_cases()),
                         [](const testing::TestParamInfo<Fault>& info) {
                           return test_name(info.param);
                         });

}  // namespace
