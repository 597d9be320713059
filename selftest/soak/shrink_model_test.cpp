// The shrinker against a stand-in for the CLI: a failure that needs certain messages delivered,
// on every run or on some runs only, and an attempt limit that comes first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "soak/execution.h"
#include "soak/plan.h"
#include "soak/shrink.h"

namespace {

// Steps of one delivery each, every third step with a hook-check beside it; every body has
// filler around its token, every delivery a delay.
soak::Plan deliveries(std::size_t steps) {
  soak::Plan plan;
  for (std::size_t message = 0; message < steps; ++message) {
    soak::Operation delivery;
    delivery.kind = soak::OperationKind::deliver;
    delivery.message = message;
    delivery.body = "<b>" + soak::message_token(message) + "</b> filler";
    delivery.delay_permille = 300;
    soak::Step step{{delivery}};
    if (message % 3 == 0) step.operations.push_back(soak::Operation{});
    plan.steps.push_back(step);
  }
  return plan;
}

// Fails, with a message not shown, when the plan still delivers every message of `needed`: on
// every such run, or on a share `rate` of them, drawn from a fixed sequence.
class ShrinkStandIn {
 public:
  ShrinkStandIn(std::set<std::size_t> needed, double rate) : needed_(std::move(needed)), rate_(rate) {}

  soak::Execution operator()(const soak::Plan& plan) {
    ++runs;
    soak::Execution execution;
    std::set<std::size_t> delivered;
    for (const soak::Step& step : plan.steps) {
      execution.steps.push_back(soak::StepRecord{});
      for (const soak::Operation& operation : step.operations) {
        if (operation.message) delivered.insert(*operation.message);
      }
    }
    bool can_fail =
        std::includes(delivered.begin(), delivered.end(), needed_.begin(), needed_.end());
    if (can_fail && draw() < rate_) {
      execution.violation = soak::Violation{"shown-by-next-check", "not shown"};
    }
    return execution;
  }

  std::size_t runs = 0;

 private:
  double draw() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

  std::set<std::size_t> needed_;
  double rate_;
  std::uint64_t state_ = 1;
};

std::set<std::size_t> delivered(const soak::Plan& plan) {
  std::set<std::size_t> messages;
  for (const soak::Step& step : plan.steps) {
    for (const soak::Operation& operation : step.operations) {
      if (operation.message) messages.insert(*operation.message);
    }
  }
  return messages;
}

soak::Shrunk shrink(ShrinkStandIn& stand_in, const soak::Plan& plan,
                    const soak::ShrinkSettings& settings) {
  soak::Execution first;
  // A race shows in the first run or a later one.
  do {
    first = stand_in(plan);
  } while (!first.violation);
  return soak::shrink(
      plan, std::move(first), [&](const soak::Plan& candidate) { return stand_in(candidate); },
      settings);
}

TEST(Shrink, EndsOnExactlyTheOperationsTheFailureNeedsAndSaysItIsOneMinimal) {
  ShrinkStandIn stand_in({6, 17, 40}, 1.0);
  soak::Shrunk shrunk = shrink(stand_in, deliveries(60), {400, false});
  EXPECT_TRUE(shrunk.one_minimal);
  EXPECT_EQ(shrunk.confirming_tries, 1u);
  EXPECT_EQ(delivered(shrunk.plan), (std::set<std::size_t>{6, 17, 40}));
  EXPECT_EQ(soak::count_operations(shrunk.plan), 3u);
  for (const soak::Step& step : shrunk.plan.steps) {
    for (const soak::Operation& operation : step.operations) {
      EXPECT_EQ(operation.body, soak::message_token(*operation.message));
      EXPECT_FALSE(operation.delay_permille);
    }
  }
  EXPECT_EQ(shrunk.attempts, stand_in.runs - 1);
}

TEST(Shrink, GivesARaceMoreRunsPerCandidateAndStillEndsOnWhatItNeeds) {
  ShrinkStandIn stand_in({6, 17, 40}, 0.5);
  soak::Shrunk shrunk = shrink(stand_in, deliveries(60), {400, true});
  EXPECT_TRUE(shrunk.one_minimal);
  // Measured on a few runs, the rate decides how many; one run would be no confirmation.
  EXPECT_GT(shrunk.confirming_tries, 1u);
  EXPECT_EQ(delivered(shrunk.plan), (std::set<std::size_t>{6, 17, 40}));
  EXPECT_EQ(soak::count_operations(shrunk.plan), 3u);
}

TEST(Shrink, SaysWhenTheAttemptLimitCameFirst) {
  ShrinkStandIn stand_in({6, 17, 40}, 1.0);
  soak::Shrunk shrunk = shrink(stand_in, deliveries(60), {5, false});
  EXPECT_FALSE(shrunk.one_minimal);
  EXPECT_EQ(shrunk.attempts, 5u);
  EXPECT_EQ(stand_in.runs, 6u);
  // What it got to still fails.
  std::set<std::size_t> left = delivered(shrunk.plan);
  const std::set<std::size_t> needed = {6, 17, 40};
  EXPECT_TRUE(std::includes(left.begin(), left.end(), needed.begin(), needed.end()));
}

}  // namespace
