// The hunts: hook_soak against faulty_vorn, a vorn with one fault, names the broken promise,
// shrinks the sequence to a few steps, keeps the home and gives a seed that breaks it again, and a
// timed run on several jobs stops at the first one. Each is a black-box run of many CLI processes,
// whose findings do not depend on how hook_soak itself was built: they run once on Linux and,
// where the platform changes them (faults.h), under wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "selftest/soak/blackbox/faults.h"
#include "selftest/soak/blackbox/soak_run.h"
#include "selftest/support/build_paths.h"
#include "selftest/support/scratch_directory.h"

namespace {

using namespace selftest::soak_faults;
using namespace selftest::soak_runs;

class FaultyVorn : public testing::TestWithParam<Fault> {};

TEST_P(FaultyVorn, IsFoundAndShrunkToAOneMinimalSequence) {
  const Fault& fault = GetParam();
  SoakRun run = run_soak(selftest::build_paths::hook_soak_faulty_program,
                         with(fault_arguments, fault.arguments), fault.name);
  ASSERT_EQ(run.result.exit_status, 1) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(without_progress(run.result.stderr_bytes), "");
  // The promise by its name, then what broke it.
  std::string promise = line_starting(run, "hook_soak: broken promise ");
  EXPECT_TRUE(std::regex_match(promise, std::regex("[a-z]+(-[a-z0-9]+)*: " + fault.broken_promise)))
      << promise;
  bool confirmed = run.result.stdout_bytes.find("It happened again on replay") != std::string::npos;
  EXPECT_TRUE(confirmed || fault.timing) << run.result.stdout_bytes;
  if (confirmed) {
    EXPECT_LE(numbered_steps(run), 3u) << run.result.stdout_bytes;
    EXPECT_NE(run.result.stdout_bytes.find(". It is 1-minimal: "), std::string::npos)
        << run.result.stdout_bytes;
  }
  std::string kept = line_starting(run, "home kept at ");
  EXPECT_EQ(run.left_behind, kept_with_plan(kept));
  // The host profile keeps TREL_HOME away from HOME/.trel.
  std::filesystem::path home(kept);
  EXPECT_TRUE(std::filesystem::exists(home / ".trel" / "vornery") ||
              std::filesystem::exists(home / "elsewhere" / ".trel" / "vornery"));
}

// The reference vorn keeps every promise beside a host that reads a hook-check's output late, by
// default (within the busy wait) and with --host (past it), through each platform's pipes, and
// through the first deliveries to a dropped spool. The steps that cost a busy wait or megabytes of
// their own are left out: they are not what this run is about. One test a profile, so that the
// shards run them side by side.
class LateHost : public testing::TestWithParam<bool> {};

TEST_P(LateHost, ReferenceVornKeepsEveryPromise) {
  const bool host = GetParam();
  std::vector<std::string> arguments{"--seed", "5",         "--steps",    "160",       "--agents",
                                     "2",      "--without", "held-spool", "--without", "floods"};
  if (host) arguments.push_back("--host");
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program, arguments);
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_TRUE(run.left_behind.empty());
}

INSTANTIATE_TEST_SUITE_P(, LateHost, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "with_host" : "by_default");
                         });

INSTANTIATE_TEST_SUITE_P(, FaultyVorn, testing::ValuesIn(hunted_faults()),
                         [](const testing::TestParamInfo<Fault>& info) {
                           return test_name(info.param);
                         });

// Each job's sequences break the promise; one is reported, by a replay command without the
// duration and the jobs that gives the same failure, and the other jobs leave no home behind.
TEST(HookSoak, TimedRunStopsAtTheFirstBrokenPromiseAndReportsItsOneSeed) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_faulty_program,
                         with(fault_arguments, {"--duration", "60", "--jobs", "2"}), "show-twice");
  ASSERT_EQ(run.result.exit_status, 1) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(without_progress(run.result.stderr_bytes), "");
  std::smatch replay;
  std::string seed_line = line_starting(run, "seed: ");
  ASSERT_TRUE(
      std::regex_match(seed_line, replay, std::regex("([0-9]+) \\(replay: .* (--seed .*)\\)")))
      << seed_line;
  std::vector<std::string> arguments = words_of(replay[2].str());
  EXPECT_EQ(arguments, with(fault_arguments, {"--seed", replay[1].str()}));
  EXPECT_EQ(run.left_behind, kept_with_plan(line_starting(run, "home kept at ")));
  SoakRun again =
      run_soak(selftest::build_paths::hook_soak_faulty_program, arguments, "show-twice");
  EXPECT_EQ(again.result.exit_status, 1);
  EXPECT_EQ(failure_sequence(again), failure_sequence(run));
}

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    entries.push_back(entry.path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The home of a broken promise and its plan file go to --keep-dir, one of each however many of the
// run's replays and shrinking candidates failed, and nothing stays in the temporary directory.
// Given relative, the CLI, the folder and so the plan file are named absolutely by the replay
// command, which breaks the promise again from another folder; replayed twice, the plan keeps one
// home of its own beside it.
TEST(HookSoakKeepDir, KeepsOneHomeAndItsPlanThereWithAReplayCommandThatWorksFromAnywhere) {
  selftest::ScratchDirectory scratch("hook_soak_keep_dir.");
  const std::filesystem::path work = scratch.path() / "work";
  const std::filesystem::path elsewhere = scratch.path() / "elsewhere";
  const std::filesystem::path keep = work / "kept";
  std::filesystem::create_directories(keep);
  std::filesystem::create_directories(elsewhere);
  const std::filesystem::path soak_program(selftest::build_paths::hook_soak_program);
  // A copy below the working folder, so that a relative path reaches it (under wine the build lies
  // on another drive than the temporary folder).
  const std::string cli_name = "faulty_vorn" + soak_program.extension().string();
  const std::filesystem::path faulty_vorn = work / "bin" / cli_name;
  std::filesystem::create_directories(faulty_vorn.parent_path());
  std::filesystem::copy_file(
      std::filesystem::path(selftest::build_paths::hook_soak_faulty_program).parent_path() /
          cli_name,
      faulty_vorn);
  SoakRun run =
      run_soak(selftest::build_paths::hook_soak_program,
               with(fault_arguments, {"--cli", (std::filesystem::path("bin") / cli_name).string(),
                                      "--keep-dir", "kept", "--report", "report.json"}),
               "show-twice", work.string());
  ASSERT_EQ(run.result.exit_status, 1) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_NE(run.result.stdout_bytes.find("It happened again on replay"), std::string::npos)
      << run.result.stdout_bytes;
  EXPECT_TRUE(run.left_behind.empty());
  std::string kept = line_starting(run, "home kept at ");
  EXPECT_EQ(std::filesystem::path(kept).parent_path(), keep);
  EXPECT_EQ(entries_of(keep), kept_with_plan(kept));
  // The report file names them as standard output does.
  std::ifstream report_file(work / "report.json");
  nlohmann::json report = nlohmann::json::parse(report_file);
  EXPECT_EQ(report["counterexample"]["home"], kept);
  EXPECT_EQ(report["counterexample"]["plan_file"], kept + ".plan.json");

  std::smatch replay;
  std::string plan_line = line_starting(run, "plan file: ");
  ASSERT_TRUE(std::regex_match(plan_line, replay, std::regex("(.*) \\(replay: (.*)\\)")))
      << plan_line;
  EXPECT_EQ(replay[1].str(), kept + ".plan.json");
  std::vector<std::string> command = words_of(replay[2].str());
  ASSERT_EQ(command.size(), 5u) << plan_line;
  EXPECT_EQ(command, std::vector<std::string>({soak_program.string(), "--replay",
                                               kept + ".plan.json", "--cli", faulty_vorn.string()}))
      << plan_line;
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  arguments.insert(arguments.end(), {"--keep-dir", keep.string()});
  for (int time = 0; time < 2; ++time) {
    SoakRun again = run_soak(command[0], arguments, "show-twice", elsewhere.string());
    EXPECT_EQ(again.result.exit_status, 1) << again.result.stdout_bytes;
    EXPECT_EQ(line_starting(again, "hook_soak: broken promise "),
              line_starting(run, "hook_soak: broken promise "));
    EXPECT_TRUE(again.left_behind.empty());
    if (time > 0) continue;
    // The second time by a relative path, which its report names absolutely.
    arguments[1] = std::filesystem::relative(kept + ".plan.json", elsewhere).string();
    arguments.insert(arguments.end(), {"--report", "replay.json"});
  }
  std::ifstream replay_report(elsewhere / "replay.json");
  EXPECT_EQ(nlohmann::json::parse(replay_report)["plan_file"], kept + ".plan.json");
  std::vector<std::filesystem::path> expected = kept_with_plan(kept);
  std::vector<std::filesystem::path> after = entries_of(keep);
  ASSERT_EQ(after.size(), 3u);
  std::vector<std::filesystem::path> replay_homes;
  std::set_difference(after.begin(), after.end(), expected.begin(), expected.end(),
                      std::back_inserter(replay_homes));
  ASSERT_EQ(replay_homes.size(), 1u);
  EXPECT_TRUE(std::regex_match(replay_homes[0].filename().string(),
                               std::regex("hook_soak-shown-once-[0-9a-f]{16}")))
      << replay_homes[0];
  EXPECT_TRUE(std::filesystem::is_directory(replay_homes[0] / ".trel"));
}

// A counterexample kept in an examples folder is the next run's first finding, whatever its seed;
// once the CLI holds it, it moves to fixed/. A file there that is not a plan stays, named in a
// warning.
TEST(HookSoakExamples, ASavedCounterexampleFailsTheNextRunAtOnceAndMovesToFixedOnceItHolds) {
  selftest::ScratchDirectory scratch("hook_soak_examples.");
  const std::filesystem::path folder = scratch.path() / "examples";
  const std::string examples = folder.string();
  // Not shrunk: what is saved is the plan as it broke the promise, and under wine a shrinking
  // would be most of the test's time.
  SoakRun found = run_soak(selftest::build_paths::hook_soak_faulty_program,
                           {"--seed", "8", "--steps", "200", "--no-shrink", "--examples", examples},
                           "show-twice");
  ASSERT_EQ(found.result.exit_status, 1) << found.result.stdout_bytes << found.result.stderr_bytes;
  std::string saved = line_starting(found, "examples in " + examples + ": ");
  std::smatch name;
  ASSERT_TRUE(std::regex_match(
      saved, name,
      std::regex("0 replayed, 0 fixed \\(moved to fixed/\\); this counterexample saved as (.*"
                 "shown-once-[0-9a-f]{16}\\.plan\\.json)")))
      << saved;
  const std::filesystem::path plan = name[1].str();
  EXPECT_EQ(plan.parent_path(), folder);
  ASSERT_TRUE(std::filesystem::is_regular_file(plan));
  std::ofstream(folder / "notes.plan.json") << "not a plan";

  SoakRun again =
      run_soak(selftest::build_paths::hook_soak_faulty_program,
               {"--seed", "1234", "--steps", "200", "--examples", examples}, "show-twice");
  EXPECT_EQ(again.result.exit_status, 1) << again.result.stdout_bytes;
  EXPECT_EQ(line_starting(again, "hook_soak: broken promise "),
            line_starting(found, "hook_soak: broken promise "));
  EXPECT_EQ(line_starting(again, "It broke on try "),
            "1 of at most 12 (it broke shown-once when it was written):");
  EXPECT_NE(again.result.stderr_bytes.find(
                "hook_soak: warning: " + (folder / "notes.plan.json").string() +
                ": not a plan file hook_soak can run: "),
            std::string::npos)
      << again.result.stderr_bytes;

  SoakRun fixed = run_soak(selftest::build_paths::hook_soak_program,
                           {"--seed", "8", "--steps", "20", "--examples", examples});
  EXPECT_EQ(fixed.result.exit_status, 0) << fixed.result.stdout_bytes;
  EXPECT_EQ(line_starting(fixed, "examples in " + examples + ": "),
            "1 replayed, 1 fixed (moved to fixed/)");
  EXPECT_FALSE(std::filesystem::exists(plan));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "fixed" / plan.filename()));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "notes.plan.json"));
}

}  // namespace
