// The search in this process, against a stand-in for the execution of a plan: it replays and
// shrinks the first broken promise (unless told not to), reports it with the one seed that
// replays it, and leaves no home but the one its report names, whether it ran one seed or seed
// after seed on two jobs; what it was told to leave out is said whatever the verdict.
#include "soak/search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "selftest/support/scratch_directory.h"
#include "soak/options.h"
#include "soak/report/report.h"
#include "soak/search/plan_file.h"

namespace {

namespace fs = std::filesystem;

// Breaks a promise at the plan's first hook-idle, and stops there, keeping a home of its own for
// each failing execution when asked to, as the real execution does; each execution takes
// `duration`.
class StandIn {
 public:
  explicit StandIn(bool fails, std::chrono::milliseconds duration = {})
      : fails_(fails), duration_(duration) {}

  soak::Execution operator()(const soak::Plan& plan, const soak::ExecutionSettings& settings) {
    ++executions;
    std::this_thread::sleep_for(duration_);
    soak::Execution execution;
    bool idle = false;
    for (const soak::Step& step : plan.steps) {
      soak::StepRecord record;
      for (const soak::Operation& operation : step.operations) {
        record.runs.push_back(soak::nothing_ran(operation));
        idle = idle || operation.kind == soak::OperationKind::hook_idle;
        ++execution.counts.operations;
      }
      execution.steps.push_back(std::move(record));
      if (settings.progress) settings.progress(execution.steps.size(), execution.counts);
      if (fails_ && idle) break;
    }
    if (!fails_ || !idle) return execution;
    execution.violation = soak::Violation{"idle-prints-nothing", "hook-idle printed"};
    if (settings.keep_home_on_violation) {
      fs::path home = scratch.path() / ("home-" + std::to_string(++homes_));
      fs::create_directory(home);
      execution.kept_home.emplace(home);
    }
    return execution;
  }

  selftest::ScratchDirectory scratch{"hook_soak_search_test."};
  std::atomic<int> executions{0};

 private:
  bool fails_;
  std::chrono::milliseconds duration_;
  std::atomic<int> homes_{0};
};

soak::Options options_of(const std::vector<std::string>& arguments) {
  soak::OptionsOutcome parsed = soak::parse_options(arguments, 0);
  return std::get<soak::Options>(parsed);
}

std::vector<fs::path> homes_left(const StandIn& stand_in) {
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(stand_in.scratch.path())) {
    // The record of the homes still owned (fixture/home_records.h) sits beside them until the
    // last one goes: it is no home.
    if (entry.path().filename().string().starts_with(".hook_chain-homes")) continue;
    left.push_back(entry.path());
  }
  std::sort(left.begin(), left.end());
  return left;
}

// The kept home and the plan file of its counterexample beside it.
std::vector<fs::path> plan_beside(const fs::path& home) {
  fs::path plan = home;
  plan += ".plan.json";
  return {home, plan};
}

// A search's outcome as hook_soak shows it, in the options' format and as JSON, and the home its
// counterexample kept.
struct Searched {
  bool promise_broken = false;
  std::string text;
  std::string json;
  std::optional<fixture::TempHome> kept_home;
};

Searched search_with(StandIn& stand_in, const soak::Options& options) {
  soak::SearchSettings settings;
  settings.program = "hook_soak";
  std::mutex mutex;
  settings.execute = [&](const soak::Plan& plan, const soak::ExecutionSettings& given) {
    std::lock_guard lock(mutex);
    return stand_in(plan, given);
  };
  soak::SearchOutcome outcome = soak::search(options, settings);
  Searched searched{outcome.counterexample.has_value(),
                    soak::report_format(options.format).search(options, outcome),
                    soak::report_format(soak::OutputFormat::json).search(options, outcome),
                    std::nullopt};
  if (outcome.counterexample)
    searched.kept_home = std::move(outcome.counterexample->execution.kept_home);
  return searched;
}

TEST(Search, ShrinksTheBrokenPromiseAndLeavesOnlyTheHomeItsReportNames) {
  StandIn stand_in(true);
  soak::Options options = options_of({"--seed", "8", "--steps", "30", "--agents", "2"});
  Searched outcome = search_with(stand_in, options);
  ASSERT_TRUE(outcome.promise_broken) << outcome.text;
  EXPECT_TRUE(outcome.text.starts_with(
      "hook_soak: broken promise idle-prints-nothing: hook-idle printed\n"))
      << outcome.text;
  EXPECT_NE(outcome.text.find(". It is 1-minimal: "), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find("\n1. "), std::string::npos) << outcome.text;
  EXPECT_EQ(outcome.text.find("\n2. "), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find("seed: 8 (replay: hook_soak --seed 8 --steps 30 --agents 2 "),
            std::string::npos)
      << outcome.text;
  ASSERT_TRUE(outcome.kept_home);
  EXPECT_NE(outcome.text.find("home kept at "), std::string::npos);
  EXPECT_EQ(homes_left(stand_in), plan_beside(outcome.kept_home->path()));
  fs::path kept = outcome.kept_home->let_be();
  EXPECT_TRUE(fs::exists(kept));
}

// The JSON comes with the text report too (for --report), and its totals are what ran: the steps
// up to the broken promise, not the plan's 30.
TEST(Search, TheJsonOfATextRunCountsTheStepsThatRan) {
  StandIn stand_in(true);
  soak::Options options = options_of({"--seed", "8", "--steps", "30", "--agents", "2"});
  soak::Plan plan = soak::make_plan(options.plan);
  auto first_idle = std::find_if(plan.steps.begin(), plan.steps.end(), [](const soak::Step& step) {
    return std::any_of(step.operations.begin(), step.operations.end(),
                       [](const soak::Operation& operation) {
                         return operation.kind == soak::OperationKind::hook_idle;
                       });
  });
  ASSERT_NE(first_idle, plan.steps.end());
  std::size_t ran = static_cast<std::size_t>(first_idle - plan.steps.begin()) + 1;
  ASSERT_LT(ran, 30u) << "a plan whose failure comes before its end";

  Searched outcome = search_with(stand_in, options);
  ASSERT_TRUE(outcome.promise_broken);
  EXPECT_TRUE(outcome.text.starts_with("hook_soak: broken promise ")) << outcome.text;
  nlohmann::json summary = nlohmann::json::parse(outcome.json);
  EXPECT_EQ(summary["verdict"], "broken promise");
  EXPECT_EQ(summary["seeds"], 1);
  EXPECT_EQ(summary["steps"], ran);
  const nlohmann::json& steps = summary["counterexample"]["steps"];
  ASSERT_FALSE(steps.empty());
  const nlohmann::json& last = steps.back()["operations"];
  EXPECT_TRUE(std::any_of(last.begin(), last.end(), [](const nlohmann::json& operation) {
    return operation["run"].is_object() && operation["run"]["subcommand"] == "hook-idle";
  })) << last;

  StandIn holds(false);
  Searched held = search_with(holds, options);
  EXPECT_FALSE(held.promise_broken);
  EXPECT_TRUE(held.text.starts_with("hook_soak: seed 8: 30 steps, ")) << held.text;
  EXPECT_EQ(nlohmann::json::parse(held.json)["steps"], 30);
}

TEST(Search, ATimedRunReportsTheOneSeedThatFailedWithoutItsDurationAndJobs) {
  StandIn stand_in(true);
  soak::Options options =
      options_of({"--seed", "3", "--steps", "30", "--duration", "60", "--jobs", "2"});
  Searched outcome = search_with(stand_in, options);
  ASSERT_TRUE(outcome.promise_broken) << outcome.text;
  std::size_t seed = outcome.text.find("seed: ");
  ASSERT_NE(seed, std::string::npos) << outcome.text;
  std::string seed_line = outcome.text.substr(seed, outcome.text.find('\n', seed) - seed);
  EXPECT_EQ(seed_line.find("--duration"), std::string::npos) << seed_line;
  EXPECT_EQ(seed_line.find("--jobs"), std::string::npos) << seed_line;
  ASSERT_TRUE(outcome.kept_home);
  EXPECT_EQ(homes_left(stand_in), plan_beside(outcome.kept_home->path()));
}

// Shards of one seed space, each with jobs of its own: every seed in one shard alone, and together
// they leave no gap below the highest seed any of them ran.
TEST(Search, TheShardsOfOneSeedSpaceRunEachSeedOnce) {
  std::vector<std::vector<std::uint64_t>> seeds;
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    StandIn stand_in(false);
    soak::Options options = options_of(
        {"--seed", "20", "--steps", "2", "--duration", "1", "--jobs", "2", "--shard", shard});
    soak::SearchSettings settings;
    std::mutex mutex;
    settings.execute = [&](const soak::Plan& plan, const soak::ExecutionSettings& given) {
      std::lock_guard lock(mutex);
      return stand_in(plan, given);
    };
    seeds.push_back(soak::search(options, settings).totals.seeds_run);
  }
  std::vector<std::uint64_t> all;
  for (std::size_t shard = 0; shard < seeds.size(); ++shard) {
    ASSERT_FALSE(seeds[shard].empty());
    for (std::uint64_t seed : seeds[shard]) {
      EXPECT_EQ((seed - 20) % 3, shard) << seed;
      all.push_back(seed);
    }
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a seed ran twice";
  std::uint64_t lowest_last = std::min({seeds[0].back(), seeds[1].back(), seeds[2].back()});
  for (std::uint64_t seed = 20; seed <= lowest_last; ++seed) {
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), seed))
        << "seed " << seed << " ran nowhere";
  }
}

TEST(Search, WhenEveryPromiseHoldsItSumsTheSeedsAndKeepsNoHome) {
  StandIn stand_in(false);
  soak::Options options =
      options_of({"--seed", "5", "--steps", "4", "--duration", "1", "--jobs", "2"});
  Searched outcome = search_with(stand_in, options);
  EXPECT_FALSE(outcome.promise_broken);
  EXPECT_TRUE(outcome.text.starts_with("hook_soak: ")) << outcome.text;
  EXPECT_NE(outcome.text.find(" seeds from 5, 2 jobs, "), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find("every promise held\nhook latency: "), std::string::npos)
      << outcome.text;
  EXPECT_FALSE(outcome.kept_home);
  EXPECT_TRUE(homes_left(stand_in).empty());
}

// The sequence as it first ran, up to the broken promise, in the report and the plan file, after
// one execution: no replay, no shrinking.
TEST(Search, WithoutShrinkingReportsTheSequenceAsItRanAfterOneExecution) {
  StandIn stand_in(true);
  // A seed whose first hook-idle comes a few steps in, so that shrinking would have cut steps.
  soak::Options options = options_of({"--steps", "30", "--no-shrink"});
  std::size_t ran = 0;
  while (ran < 4) {
    ++options.plan.seed;
    soak::Plan plan = soak::make_plan(options.plan);
    auto idle = std::find_if(plan.steps.begin(), plan.steps.end(), [](const soak::Step& step) {
      return std::any_of(step.operations.begin(), step.operations.end(),
                         [](const soak::Operation& operation) {
                           return operation.kind == soak::OperationKind::hook_idle;
                         });
    });
    ran = idle == plan.steps.end() ? 0 : static_cast<std::size_t>(idle - plan.steps.begin()) + 1;
  }
  Searched outcome = search_with(stand_in, options);
  ASSERT_TRUE(outcome.promise_broken) << outcome.text;
  EXPECT_EQ(stand_in.executions, 1);
  EXPECT_NE(outcome.text.find("It was neither replayed nor shrunk (--no-shrink). The sequence as "
                              "it ran, up to the broken promise (" +
                              std::to_string(ran) + " steps ("),
            std::string::npos)
      << outcome.text;
  EXPECT_NE(outcome.text.find("\n" + std::to_string(ran) + ". "), std::string::npos)
      << outcome.text;
  EXPECT_EQ(outcome.text.find("1-minimal"), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find(" --no-shrink)\n"), std::string::npos) << outcome.text;
  ASSERT_TRUE(outcome.kept_home);
  std::ifstream in(plan_beside(outcome.kept_home->path())[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = soak::read_plan_file(text);
  ASSERT_TRUE(std::holds_alternative<soak::PlanFile>(read)) << text;
  EXPECT_EQ(std::get<soak::PlanFile>(read).plan.steps.size(), ran);
}

// A second's budget and runs of a fifth of one: shrinking stops after a few, on what failed last.
// Two jobs, as on the smallest machine: how many runs fit in the budget grows with the jobs, which
// otherwise are the processors of whatever machine runs the test.
TEST(Search, AShrinkCutShortByItsTimeShowsWhatFailedLastAndSaysItMayNotBeOneMinimal) {
  StandIn stand_in(true, std::chrono::milliseconds(200));
  soak::Options options = options_of(
      {"--seed", "8", "--steps", "30", "--agents", "2", "--shrink-time", "1", "--jobs", "2"});
  Searched outcome = search_with(stand_in, options);
  ASSERT_TRUE(outcome.promise_broken) << outcome.text;
  EXPECT_LE(stand_in.executions, 8) << outcome.text;
  EXPECT_NE(outcome.text.find(". The shrink time of 1 s came first, so it may not be 1-minimal; "
                              "it is the smallest sequence that failed, shown as it failed:\n"),
            std::string::npos)
      << outcome.text;
  EXPECT_NE(outcome.text.find("hook-idle"), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find(" --busy-wait 5 --shrink-time 1)\n"), std::string::npos)
      << outcome.text;
  ASSERT_TRUE(outcome.kept_home);
  EXPECT_EQ(homes_left(stand_in), plan_beside(outcome.kept_home->path()));
}

TEST(Search, WhatWasLeftOutIsSaidWhenEveryPromiseHeldAndCarriedByTheReplay) {
  StandIn holds(false);
  soak::Options options = options_of(
      {"--seed", "5", "--steps", "4", "--without", "kills", "--without", "session-moves"});
  Searched held = search_with(holds, options);
  EXPECT_FALSE(held.promise_broken);
  EXPECT_NE(held.text.find(", every promise held, with kills, session-moves left out\n"),
            std::string::npos)
      << held.text;
  options.format = soak::OutputFormat::json;
  held = search_with(holds, options);
  EXPECT_NE(held.text.find(R"("without":["kills","session-moves"])"), std::string::npos)
      << held.text;

  StandIn fails(true);
  options = options_of({"--seed", "8", "--steps", "30", "--without", "races"});
  Searched broken = search_with(fails, options);
  ASSERT_TRUE(broken.promise_broken) << broken.text;
  EXPECT_NE(broken.text.find(" --busy-wait 5 --without races)\n"), std::string::npos)
      << broken.text;
  ASSERT_TRUE(broken.kept_home);
  std::ifstream in(plan_beside(broken.kept_home->path())[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = soak::read_plan_file(text);
  ASSERT_TRUE(std::holds_alternative<soak::PlanFile>(read)) << text;
  EXPECT_EQ(std::get<soak::PlanFile>(read).plan.left_out,
            std::vector<soak::InputClass>{soak::InputClass::races});
}

}  // namespace
