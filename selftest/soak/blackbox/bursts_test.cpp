// The bursts of a default plan, with every other step of it left out, against each race that
// faulty_vorn plants: its window is a few milliseconds wide, and the bursts alone must meet it, so
// that a default run finds such a fault through them whatever its two-run steps happen to do. The
// plan is the defaults' (three agents, kills, the seed of the hunts), run in this process as
// hook_soak runs it; a race has odds, so the bursts get three runs, as a replay gets its tries.
// The reference vorn keeps every promise through the same bursts, so that what they meet is the
// fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "driver/cli_path.h"
#include "fixture/temp_home.h"
#include "selftest/soak/blackbox/faults.h"
#include "selftest/soak/blackbox/shrink_cases.h"
#include "selftest/support/environment.h"
#include "selftest/support/scoped_variable.h"
#include "selftest/support/scratch_directory.h"
#include "soak/options.h"
#include "soak/plan/plan.h"
#include "soak/run/execution.h"

namespace {

using namespace selftest::soak_faults;

constexpr int runs_of_the_bursts = 3;

// The default plan of the hunts' seed, its bursts only, and the settings to run them by, with
// `fault` planted in faulty_vorn (none when empty).
class Bursts {
 public:
  explicit Bursts(const std::string& fault)
      : temporary_("hook_soak_bursts_test."),
        tmpdir_(selftest::temporary_directory_variable, temporary_.path().string()),
        chosen_("SOAK_FAULT", fault) {
    fixture::use_cli_path(driver::cli_path_text());
    auto parsed = soak::parse_options({"--seed", "8"}, 0);
    EXPECT_TRUE(std::holds_alternative<soak::Options>(parsed));
    const auto& options = std::get<soak::Options>(parsed);
    plan_ = soak::make_plan(options.plan);
    // The late host and the first deliveries after a dropped spool run more at once too, but are
    // steps of their own, not bursts.
    std::vector<soak::Step> bursts;
    for (std::size_t index = 0; index < plan_.steps.size(); ++index) {
      const soak::Step& step = plan_.steps[index];
      const bool late_host = std::any_of(
          step.operations.begin(), step.operations.end(),
          [](const soak::Operation& operation) { return operation.late_read_permille; });
      const bool first_deliveries =
          index > 0 && plan_.steps[index - 1].operations[0].kind == soak::OperationKind::drop_spool;
      if (step.operations.size() > options.plan.threads && !late_host && !first_deliveries) {
        bursts.push_back(step);
      }
    }
    plan_.steps = std::move(bursts);
    settings_.typical_run = soak::measure_typical_run();
    settings_.run_limit = options.run_limit;
    settings_.busy_wait = options.busy_wait;
  }

  std::size_t size() const { return plan_.steps.size(); }
  soak::Execution run() const { return soak::execute(plan_, settings_); }

 private:
  selftest::ScratchDirectory temporary_;
  selftest::ScopedVariable tmpdir_;
  selftest::ScopedVariable chosen_;
  soak::Plan plan_;
  soak::ExecutionSettings settings_;
};

// What the faulty runs break, the reference vorn keeps: so it is the fault that they meet.
TEST(BurstsOfADefaultPlan, KeepEveryPromiseOfTheReferenceVorn) {
  Bursts bursts("");
  ASSERT_GE(bursts.size(), 20u);
  soak::Execution execution = bursts.run();
  EXPECT_FALSE(execution.violation)
      << execution.violation->promise << ": " << execution.violation->text;
}

class BurstsMeetTheRace : public testing::TestWithParam<Fault> {};

// Whichever promise the race breaks first: a message shown twice, one left unshown, or one that
// came in the burst itself and waits without its marker (a row marked unseen does that too).
TEST_P(BurstsMeetTheRace, OnTheirOwn) {
  const Fault& fault = GetParam();
  Bursts bursts(fault.name);
  ASSERT_GE(bursts.size(), 20u);
  for (int run = 0; run < runs_of_the_bursts; ++run) {
    soak::Execution execution = bursts.run();
    if (!execution.violation) continue;
    std::string promise(execution.violation->promise);
    EXPECT_TRUE(promise == "shown-once" || promise == "shown-by-next-check" ||
                promise == "marker-while-waiting")
        << promise << ": " << execution.violation->text;
    return;
  }
  ADD_FAILURE() << "the " << bursts.size() << " bursts never met the race in " << runs_of_the_bursts
                << " runs";
}

INSTANTIATE_TEST_SUITE_P(, BurstsMeetTheRace,
                         testing::ValuesIn(selftest::soak_faults::shrink_cases()),
                         [](const testing::TestParamInfo<Fault>& info) {
                           return test_name(info.param);
                         });

}  // namespace
