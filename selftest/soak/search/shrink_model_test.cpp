// The shrinker against a stand-in for the CLI: a failure that needs certain messages delivered,
// on every run or on some runs only, an attempt limit or a time limit that comes first, and a
// race's runs several at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "soak/plan/plan.h"
#include "soak/run/execution.h"
#include "soak/search/plan_file.h"
#include "soak/search/shrink.h"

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
  ShrinkStandIn(std::set<std::size_t> needed, double rate)
      : needed_(std::move(needed)), rate_(rate) {}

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

// A clock that moves a second on every run: the shrinker must stop starting runs once its time
// is up, and keep what failed last.
TEST(Shrink, EndsWhenItsTimeIsUpOnTheSmallestPlanThatFailed) {
  ShrinkStandIn stand_in({6, 17, 40}, 1.0);
  std::chrono::steady_clock::time_point now{};
  soak::ShrinkSettings settings{.time_limit = std::chrono::seconds(10), .now = [&] { return now; }};
  soak::Execution first = stand_in(deliveries(60));
  soak::Shrunk shrunk = soak::shrink(
      deliveries(60), std::move(first),
      [&](const soak::Plan& candidate) {
        now += std::chrono::seconds(1);
        return stand_in(candidate);
      },
      settings);
  EXPECT_FALSE(shrunk.one_minimal);
  EXPECT_TRUE(shrunk.out_of_time);
  EXPECT_EQ(shrunk.attempts, 10u);
  EXPECT_EQ(shrunk.elapsed, std::chrono::seconds(10));
  ASSERT_TRUE(shrunk.execution.violation);
  EXPECT_EQ(shrunk.execution.violation->promise, "shown-by-next-check");
  EXPECT_LT(shrunk.plan.steps.size(), 60u) << "ten runs of halving cut nothing";
  std::set<std::size_t> left = delivered(shrunk.plan);
  const std::set<std::size_t> needed = {6, 17, 40};
  EXPECT_TRUE(std::includes(left.begin(), left.end(), needed.begin(), needed.end()));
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

// A race whose every run is drawn from the plan and how often that plan has run, so that runs at
// once see the same draws in whatever order they happen; it counts the runs under way.
class RaceAtOnce {
 public:
  explicit RaceAtOnce(std::set<std::size_t> needed) : needed_(std::move(needed)) {}

  soak::Execution operator()(const soak::Plan& plan) {
    int running = ++running_;
    int most = most_running.load();
    while (running > most && !most_running.compare_exchange_weak(most, running)) {
    }
    // Long enough for the runs started together to meet.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    soak::Execution execution;
    for (std::size_t step = 0; step < plan.steps.size(); ++step) {
      execution.steps.push_back(soak::StepRecord{});
    }
    std::set<std::size_t> found = delivered(plan);
    if (std::includes(found.begin(), found.end(), needed_.begin(), needed_.end()) && draw(plan)) {
      execution.violation = soak::Violation{"shown-by-next-check", "not shown"};
    }
    --running_;
    return execution;
  }

  std::atomic<int> most_running{0};

 private:
  // Half the runs of a plan fail: those whose count of earlier runs hashes odd.
  bool draw(const soak::Plan& plan) {
    soak::PlanFile file;
    file.plan = plan;
    std::string text = soak::plan_file_text(file);
    std::size_t earlier;
    {
      std::lock_guard lock(mutex_);
      earlier = runs_[text]++;
    }
    return std::hash<std::string>{}(text + std::to_string(earlier)) % 2 == 1;
  }

  std::set<std::size_t> needed_;
  std::atomic<int> running_{0};
  std::mutex mutex_;
  std::map<std::string, std::size_t> runs_;
};

TEST(Shrink, RunsARacesCandidateOnSeveralJobsAtOnceAndStillEndsOnWhatItNeeds) {
  RaceAtOnce race({6, 17, 40});
  soak::Plan plan = deliveries(60);
  soak::Execution first;
  do {
    first = race(plan);
  } while (!first.violation);
  soak::Shrunk shrunk = soak::shrink(plan, std::move(first), std::ref(race),
                                     soak::ShrinkSettings{.depends_on_timing = true, .jobs = 4});
  EXPECT_TRUE(shrunk.one_minimal);
  EXPECT_GT(shrunk.confirming_tries, 1u);
  EXPECT_EQ(delivered(shrunk.plan), (std::set<std::size_t>{6, 17, 40}));
  EXPECT_EQ(soak::count_operations(shrunk.plan), 3u);
  EXPECT_GT(race.most_running.load(), 1);
  EXPECT_LE(race.most_running.load(), 4);
}

// Every field of every operation away from its plainest: the host's ways, senders that name an
// agent, recipients and sessions past the first, in a home of four agents.
soak::Plan fancy_operations() {
  soak::Plan plan;
  plan.agents = 4;
  for (std::size_t index = 0; index < 12; ++index) {
    soak::Operation delivery;
    delivery.kind = soak::OperationKind::deliver;
    delivery.agent = 1 + index % 3;
    delivery.sender = soak::agent_name(3);
    delivery.message = index;
    delivery.body = soak::message_token(index);
    soak::Operation check;
    check.kind = soak::OperationKind::hook_check;
    check.session = 3;
    check.by_agent = true;
    check.agent = 3;
    check.payload_only = true;
    check.terminal_input = true;
    check.output = soak::Operation::Output::closed_reader;
    soak::Operation row = delivery;
    row.kind = soak::OperationKind::seed_row;
    row.ttl = soak::Operation::Ttl::fresh;
    row.message = 100 + index;
    row.body = soak::message_token(100 + index);
    plan.steps.push_back(soak::Step{{delivery, check, row}});
  }
  return plan;
}

TEST(Shrink, MakesEveryFieldPlainerThatTheFailureDoesNotNeed) {
  // Fails while a delivery still reaches agent 2 and a hook still has its session id in the
  // payload only: nothing else about the operations matters.
  auto fails = [](const soak::Plan& plan) {
    bool delivery = false;
    bool payload_only = false;
    for (const soak::Step& step : plan.steps) {
      for (const soak::Operation& operation : step.operations) {
        delivery = delivery || (operation.kind == soak::OperationKind::deliver &&
                                operation.agent == 2 && plan.agents > 2);
        payload_only = payload_only || (soak::is_hook(operation.kind) && operation.payload_only);
      }
    }
    soak::Execution execution;
    execution.steps.resize(plan.steps.size());
    if (delivery && payload_only) execution.violation = soak::Violation{"shown-once", "twice"};
    return execution;
  };
  soak::Plan plan = fancy_operations();
  soak::Shrunk shrunk = soak::shrink(plan, fails(plan), fails, {1000, false});

  ASSERT_TRUE(shrunk.one_minimal);
  EXPECT_EQ(shrunk.plan.agents, 3u) << "the fourth agent is named by nothing the failure needs";
  ASSERT_EQ(soak::count_operations(shrunk.plan), 2u);
  for (const soak::Step& step : shrunk.plan.steps) {
    for (const soak::Operation& operation : step.operations) {
      if (operation.kind == soak::OperationKind::deliver) {
        EXPECT_EQ(operation.agent, 2u);
        EXPECT_EQ(operation.sender, "friend");
      } else {
        EXPECT_EQ(operation.kind, soak::OperationKind::hook_check);
        EXPECT_TRUE(operation.payload_only);
        EXPECT_FALSE(operation.terminal_input);
        EXPECT_FALSE(operation.by_agent);
        EXPECT_EQ(operation.output, soak::Operation::Output::readable);
        EXPECT_EQ(operation.session, 0u);
        EXPECT_EQ(operation.agent, 0u);
      }
    }
  }
}

}  // namespace
