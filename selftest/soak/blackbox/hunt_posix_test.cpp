// Long runs whose subject nothing on Windows changes: a CLI that escapes its output differently is
// read as the host reads it, a shell script around the reference vorn keeps every promise, a
// printed seed and a plan file replay the same failure, a skipped promise is not judged, a class of
// input left out no longer hides a second fault, a timed run sums its seeds, the JSON summary gives
// the figures, a documented share of a check is held both ways, and a --report on a full device
// is hook_soak's own error. Under wine each is minutes
// of process starts that test hook_soak's reading, plans and reports again, not the platform (the
// Windows build hunts, and stops a timed run, in hunt_test.cpp); Linux runs them for both.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

TEST(HookSoak, ACliThatEscapesDifferentlyKeepsEveryPromise) {
  // JSON with a \u escape for every non-ASCII character, markup as numeric entities: the host
  // reads the same messages, as JSON and, with --host, their list as XML too.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--seed", "3", "--steps", "120", "--kill", "0"},
        std::vector<std::string>{"--seed", "3", "--steps", "120", "--kill", "0", "--host",
                                 "--busy-wait", "1"}}) {
    SoakRun run =
        run_soak(selftest::build_paths::hook_soak_faulty_program, arguments, "escapes-differently");
    EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
    EXPECT_NE(run.result.stdout_bytes.find("every promise held"), std::string::npos)
        << run.result.stdout_bytes;
    EXPECT_TRUE(run.left_behind.empty());
  }
}

// The reference vorn documents its share of a check (100 messages, 1 MiB of bodies), and its
// flood holds to it; told of a smaller one, the same vorn shows more than that.
TEST(HookSoak, ADocumentedShareHoldsTheCliBothWays) {
  SoakRun held = run_soak(selftest::build_paths::hook_soak_faulty_program,
                          with(fault_arguments, {"--steps", "300", "--host", "--check-messages",
                                                 "100", "--check-bytes", "1048576"}));
  EXPECT_EQ(held.result.exit_status, 0) << held.result.stdout_bytes << held.result.stderr_bytes;
  for (std::vector<std::string> smaller :
       {std::vector<std::string>{"--check-messages", "50", "--without", "long-bodies"},
        std::vector<std::string>{"--check-bytes", "300000"}}) {
    std::vector<std::string> arguments = with(fault_arguments, {"--steps", "300", "--host"});
    arguments.insert(arguments.end(), smaller.begin(), smaller.end());
    arguments.push_back("--no-shrink");
    SoakRun run = run_soak(selftest::build_paths::hook_soak_faulty_program, arguments);
    EXPECT_EQ(run.result.exit_status, 1) << run.result.stdout_bytes;
    EXPECT_TRUE(line_starting(run, "hook_soak: broken promise ").starts_with("within-share: "))
        << run.result.stdout_bytes;
  }
}

TEST(HookSoak, ReplayingThePrintedSeedGivesTheSameFailure) {
  SoakRun run =
      run_soak(selftest::build_paths::hook_soak_faulty_program, fault_arguments, "show-twice");
  ASSERT_EQ(run.result.exit_status, 1) << run.result.stdout_bytes << run.result.stderr_bytes;
  std::smatch replay;
  std::string seed_line = line_starting(run, "seed: ");
  ASSERT_TRUE(std::regex_match(seed_line, replay, std::regex("8 \\(replay: .* (--seed .*)\\)")))
      << seed_line;
  std::vector<std::string> arguments = words_of(replay[1].str());
  EXPECT_EQ(arguments, fault_arguments);
  SoakRun again =
      run_soak(selftest::build_paths::hook_soak_faulty_program, arguments, "show-twice");
  EXPECT_EQ(again.result.exit_status, 1);
  EXPECT_EQ(failure_sequence(again), failure_sequence(run));
}

TEST(HookSoak, TimedRunGoesSeedAfterSeedOnEveryJobAndSumsThem) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program,
                         {"--seed", "40", "--steps", "15", "--duration", "2", "--jobs", "2"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(without_progress(run.result.stderr_bytes), "");
  ASSERT_EQ(run.lines.size(), 3u) << run.result.stdout_bytes;
  EXPECT_EQ(run.lines[0], "hook_soak: checking " +
                              std::filesystem::path(selftest::build_paths::vorn).string() +
                              ", seed 40");
  std::smatch numbers;
  ASSERT_TRUE(std::regex_match(
      run.lines[1], numbers,
      std::regex("hook_soak: ([0-9]+) seeds from 40, 2 jobs, [0-9.]+ s: ([0-9]+) steps, [0-9]+ "
                 "operations, [0-9]+ messages, [0-9]+ of [0-9]+ runs killed, [0-9.]+ runs per "
                 "second, every promise held(; [0-9]+ cut at the deadline: (.*))?")))
      << run.lines[1];
  std::size_t seeds = std::stoul(numbers[1]);
  EXPECT_GE(seeds, 2u) << "each job starts a sequence";
  // The sequences cut at the deadline ran a prefix of their plan; every other one ran it whole.
  std::string cut_list = numbers[4];
  std::size_t cut = 0;
  std::size_t cut_steps = 0;
  std::regex cut_pattern("seed [0-9]+ at step ([0-9]+)");
  for (auto match = std::sregex_iterator(cut_list.begin(), cut_list.end(), cut_pattern);
       match != std::sregex_iterator(); ++match) {
    ++cut;
    cut_steps += std::stoul((*match)[1]);
  }
  EXPECT_LE(cut, 2u) << "one sequence a job at most is under way at the deadline";
  EXPECT_EQ(std::stoul(numbers[2]), (seeds - cut) * 15 + cut_steps);
  EXPECT_TRUE(std::regex_match(run.lines[2], std::regex(latency_pattern))) << run.lines[2];
  EXPECT_TRUE(run.left_behind.empty());
}

TEST(HookSoak, JsonSummaryGivesTheFiguresAndTheCounterexample) {
  SoakRun held = run_soak(selftest::build_paths::hook_soak_program,
                          {"--seed", "12", "--steps", "30", "--format=json"});
  EXPECT_EQ(held.result.exit_status, 0) << held.result.stdout_bytes << held.result.stderr_bytes;
  ASSERT_EQ(held.lines.size(), 1u) << held.result.stdout_bytes;
  nlohmann::json summary = nlohmann::json::parse(held.lines[0]);
  EXPECT_EQ(summary["verdict"], "every promise held");
  EXPECT_EQ(summary["seeds"], 1);
  EXPECT_EQ(summary["steps"], 30);
  EXPECT_GT(summary["runs"].get<int>(), 0);
  EXPECT_FALSE(summary.contains("counterexample"));
  for (const char* subcommand : {"deliver", "hook-check"}) {
    const nlohmann::json& figures = summary["latency"][subcommand];
    EXPECT_GT(figures["runs"].get<int>(), 0) << subcommand;
    EXPECT_LE(figures["median_ms"].get<double>(), figures["p99_ms"].get<double>()) << subcommand;
  }

  SoakRun broken = run_soak(
      selftest::build_paths::hook_soak_faulty_program,
      with(fault_arguments, {"--format", "json", "--duration", "60", "--jobs", "2"}), "show-twice");
  EXPECT_EQ(broken.result.exit_status, 1) << broken.result.stderr_bytes;
  ASSERT_EQ(broken.lines.size(), 1u) << broken.result.stdout_bytes;
  summary = nlohmann::json::parse(broken.lines[0]);
  EXPECT_EQ(summary["verdict"], "broken promise");
  const nlohmann::json& counterexample = summary["counterexample"];
  EXPECT_EQ(counterexample["promise"], "shown-once") << counterexample;
  EXPECT_TRUE(std::regex_match(counterexample["violation"].get<std::string>(),
                               std::regex("message msg[0-9]{6} for soak-agent-00 was shown twice")))
      << counterexample;
  // The run's first seed, and the one seed that failed, whichever job ran it.
  EXPECT_EQ(summary["first_seed"], 8);
  EXPECT_EQ(summary["jobs"], 2);
  std::uint64_t seed = counterexample["seed"].get<std::uint64_t>();
  EXPECT_TRUE(seed == 8 || seed == 9) << counterexample;
  EXPECT_TRUE(counterexample["replay"].get<std::string>().ends_with(
      "--seed " + std::to_string(seed) +
      " --steps 10 --agents 1 --threads 1 --kill 0 --max-body 65536 --run-limit 20 --busy-wait 1"))
      << counterexample;
  EXPECT_EQ(counterexample["difference"], nullptr);
  // The steps are data: the check that showed the message twice has it twice in its stdout.
  const nlohmann::json& steps = counterexample["steps"];
  ASSERT_FALSE(steps.empty());
  std::string token = counterexample["violation"].get<std::string>().substr(8, 9);
  bool twice = false;
  for (const nlohmann::json& operation : steps.back()["operations"]) {
    const nlohmann::json& run = operation["run"];
    if (!run.is_object() || run["subcommand"] != "hook-check") continue;
    std::string shown = run["stdout"].get<std::string>();
    std::size_t first = shown.find(token);
    twice = twice || (first != std::string::npos &&
                      shown.find(token, first + 1) != std::string::npos && run["exit_code"] == 0);
  }
  EXPECT_TRUE(twice) << steps.back();
  EXPECT_EQ(counterexample["one_minimal"], true) << counterexample;
  EXPECT_GT(counterexample["shrink_attempts"].get<int>(), 0) << counterexample;
  ASSERT_TRUE(counterexample["home"].is_string()) << counterexample;
  std::string home = counterexample["home"].get<std::string>();
  EXPECT_EQ(broken.left_behind, kept_with_plan(home));
  EXPECT_EQ(counterexample["plan_file"], home + ".plan.json");
}

// A fault found leaves its counterexample as a plan file beside the kept home; run again, the plan
// alone breaks the same promise at once, and the reference vorn holds it.
TEST(HookSoakReplay, ThePlanFileOfAFoundFaultBreaksTheSamePromiseAgain) {
  SoakRun found = run_soak(selftest::build_paths::hook_soak_faulty_program,
                           {"--seed", "8", "--steps", "200"}, "show-twice");
  ASSERT_EQ(found.result.exit_status, 1) << found.result.stdout_bytes << found.result.stderr_bytes;
  std::string home = line_starting(found, "home kept at ");
  std::string plan = home + ".plan.json";
  EXPECT_EQ(found.left_behind, kept_with_plan(home));
  EXPECT_EQ(line_starting(found, "plan file: "),
            plan + " (replay: " + selftest::build_paths::hook_soak_faulty_program + " --replay " +
                plan + ")");
  std::string promise = line_starting(found, "hook_soak: broken promise ");
  ASSERT_TRUE(promise.starts_with("shown-once: ")) << promise;

  SoakRun again =
      run_soak(selftest::build_paths::hook_soak_faulty_program, {"--replay", plan}, "show-twice");
  EXPECT_EQ(again.result.exit_status, 1) << again.result.stdout_bytes << again.result.stderr_bytes;
  EXPECT_EQ(line_starting(again, "hook_soak: broken promise "), promise);
  EXPECT_EQ(line_starting(again, "It broke on try "),
            "1 of at most 12 (it broke shown-once when it was written):");
  EXPECT_EQ(again.left_behind.size(), 1u);

  // Narrowed: a promise skipped on the command line is skipped beside the file's own, and said;
  // the operations of a plan file cannot be narrowed.
  SoakRun skipped = run_soak(selftest::build_paths::hook_soak_faulty_program,
                             {"--replay", plan, "--skip-promise", "shown-once"}, "show-twice");
  EXPECT_EQ(skipped.result.exit_status, 0) << skipped.result.stdout_bytes;
  ASSERT_EQ(skipped.lines.size(), 2u) << skipped.result.stdout_bytes;
  EXPECT_EQ(skipped.lines[1],
            "hook_soak: every promise held but shown-once (skipped) in 12 tries of the plan (it "
            "broke shown-once when it was written)");
  EXPECT_TRUE(skipped.left_behind.empty());
  SoakRun without = run_soak(selftest::build_paths::hook_soak_faulty_program,
                             {"--replay", plan, "--without", "kills"}, "show-twice");
  EXPECT_EQ(without.result.exit_status, 2);
  EXPECT_EQ(without.result.stderr_bytes,
            "error: --without cannot narrow --replay: a plan file runs its operations as they "
            "are (--skip-promise can leave a promise unjudged)\n");

  SoakRun held = run_soak(selftest::build_paths::hook_soak_program, {"--replay", plan});
  EXPECT_EQ(held.result.exit_status, 0) << held.result.stdout_bytes;
  ASSERT_EQ(held.lines.size(), 2u) << held.result.stdout_bytes;
  EXPECT_EQ(held.lines[1],
            "hook_soak: every promise held in 12 tries of the plan (it broke shown-once when it "
            "was written)");
  EXPECT_TRUE(held.left_behind.empty());
}

// A known bug's promise skipped, the run goes on past it, and the verdict says what was not judged.
TEST(HookSoakSkipPromise, AFaultOfTheSkippedPromiseIsNotReportedAndTheSummarySaysSo) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_faulty_program,
                         {"--seed", "8", "--steps", "40", "--skip-promise", "idle-prints-nothing"},
                         "idle-prints");
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  ASSERT_EQ(run.lines.size(), 3u) << run.result.stdout_bytes;
  EXPECT_TRUE(run.lines[1].ends_with(
      "runs per second, every promise held but idle-prints-nothing (skipped)"))
      << run.lines[1];
  SoakRun judged = run_soak(selftest::build_paths::hook_soak_faulty_program,
                            {"--seed", "8", "--steps", "40"}, "idle-prints");
  EXPECT_EQ(judged.result.exit_status, 1) << judged.result.stdout_bytes;
  EXPECT_TRUE(
      line_starting(judged, "hook_soak: broken promise ").starts_with("idle-prints-nothing: "))
      << judged.result.stdout_bytes;
}

// An author's own vorn in another language may be a script: here one that runs the reference vorn.
TEST(HookSoakCli, ScriptAroundTheReferenceVornKeepsEveryPromise) {
  selftest::ScratchDirectory scratch("hook_soak_cli.");
  // A blank in the path too: the replay command must keep it one word.
  std::filesystem::path script = scratch.path() / "my vorn.sh";
  std::ofstream(script) << "#!/bin/sh\nexec '" << selftest::build_paths::vorn << "' \"$@\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  SoakRun run = run_soak(
      selftest::build_paths::hook_soak_program,
      {"--cli", script.string(), "--seed", "8", "--steps", "30", "--threads", "3", "--kill", "20"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(without_progress(run.result.stderr_bytes), "");
  ASSERT_EQ(run.lines.size(), 3u) << run.result.stdout_bytes;
  EXPECT_EQ(run.lines[0], "hook_soak: checking " + script.string() + ", seed 8");
  EXPECT_TRUE(run.lines[1].ends_with("every promise held")) << run.lines[1];
  EXPECT_TRUE(run.left_behind.empty());
}

// Two faults planted at once: invalid UTF-8 hangs hook-check first, and hides a check that deletes
// the rows it showed until bodies that are not UTF-8 are left out. Neither run is shrunk: what is
// tested is which promise each finds first, and that the report says what it left out.
TEST(HookSoakWithout, AFaultOfAClassLeftOutNoLongerHidesTheNextOne) {
  const std::string faults = "hang-on-invalid-utf8,deletes-shown-rows";
  const std::vector<std::string> arguments =
      with(fault_arguments, {"--steps", "100", "--run-limit", "1", "--no-shrink"});
  SoakRun first = run_soak(selftest::build_paths::hook_soak_faulty_program, arguments, faults);
  EXPECT_EQ(first.result.exit_status, 1) << first.result.stdout_bytes << first.result.stderr_bytes;
  EXPECT_TRUE(line_starting(first, "hook_soak: broken promise ").starts_with("ends-in-time: "))
      << first.result.stdout_bytes;

  SoakRun next = run_soak(selftest::build_paths::hook_soak_faulty_program,
                          with(arguments, {"--without", "broken-utf8"}), faults);
  EXPECT_EQ(next.result.exit_status, 1) << next.result.stdout_bytes << next.result.stderr_bytes;
  EXPECT_TRUE(line_starting(next, "hook_soak: broken promise ").starts_with("shown-row-kept: "))
      << next.result.stdout_bytes;
  EXPECT_NE(next.result.stdout_bytes.find("It was neither replayed nor shrunk (--no-shrink)."),
            std::string::npos)
      << next.result.stdout_bytes;
  EXPECT_TRUE(line_starting(next, "seed: ").ends_with(" --no-shrink --without broken-utf8)"))
      << next.result.stdout_bytes;
  EXPECT_EQ(next.left_behind, kept_with_plan(line_starting(next, "home kept at ")));
}

// A report that cannot be written at the end is hook_soak's own failure, status 101, with the
// verdict still on standard output: a full device takes the open, and refuses the write.
TEST(HookSoakReport, AFailedWriteAtTheEndIsAnErrorWithStatus101) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program,
                         {"--seed", "4", "--steps", "5", "--report", "/dev/full"});
  EXPECT_EQ(run.result.exit_status, 101);
  ASSERT_EQ(run.lines.size(), 3u) << run.result.stdout_bytes;
  EXPECT_TRUE(run.lines[1].ends_with("every promise held")) << run.lines[1];
  EXPECT_EQ(without_progress(run.result.stderr_bytes),
            "hook_soak: error: could not write the report /dev/full: No space left on device (os "
            "error 28)\n");
  EXPECT_TRUE(run.left_behind.empty());
}

}  // namespace
