// hook_soak as its users run it, in short runs: against the reference vorn it keeps quiet with
// threads and kills, it refuses bad options before any run, and it reads its run times by nearest
// rank. The long runs, the hunts for faulty_vorn's faults, are in hunt_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "selftest/soak/blackbox/soak_run.h"
#include "selftest/support/build_paths.h"
#include "selftest/support/scratch_directory.h"
#include "soak/options.h"
#include "soak/promises/promises.h"
#include "soak/run/run_times.h"
#include "version/version.h"

namespace {

using namespace selftest::soak_runs;

std::string native_path(const std::string& path) {
  return std::filesystem::path(path).make_preferred().string();
}

TEST(HookSoak, ReferenceVornKeepsEveryPromiseWithThreadsAndKills) {
  SoakRun run = run_soak(
      selftest::build_paths::hook_soak_program,
      {"--seed", "11", "--steps", "40", "--agents", "3", "--threads", "3", "--kill", "25"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(without_progress(run.result.stderr_bytes), "");
  ASSERT_EQ(run.lines.size(), 3u) << run.result.stdout_bytes;
  EXPECT_EQ(run.lines[0],
            "hook_soak: checking " + native_path(selftest::build_paths::vorn) + ", seed 11");
  EXPECT_TRUE(std::regex_match(run.lines[2], std::regex(latency_pattern))) << run.lines[2];
  std::smatch numbers;
  ASSERT_TRUE(std::regex_match(
      run.lines[1], numbers,
      std::regex("hook_soak: seed 11: 40 steps, [0-9]+ operations, [0-9]+ messages, ([0-9]+) of "
                 "[0-9]+ runs killed, [0-9.]+ runs per second, every promise held")))
      << run.lines[1];
  EXPECT_NE(numbers[1], "0") << "no run was killed";
  EXPECT_TRUE(run.left_behind.empty());
}

// A sequence far longer than the duration stops at the deadline once its step has ended, and the
// summary says where: a time budget holds whatever the plan's length.
TEST(HookSoak, ATimedRunCutsTheSequencesStillRunningAtItsDeadline) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program,
                         {"--seed", "3", "--steps", "50000", "--duration", "1", "--jobs", "2"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  ASSERT_EQ(run.lines.size(), 3u) << run.result.stdout_bytes;
  // Each job's one sequence, cut; on a machine so loaded that a job starts only after the
  // deadline, that job runs none.
  std::smatch summary;
  ASSERT_TRUE(std::regex_match(
      run.lines[1], summary,
      std::regex("hook_soak: ([12]) seeds? from 3, 2 jobs, [0-9.]+ s: ([0-9]+) steps, .*, every "
                 "promise held; ([12]) cut at the deadline: (.*)")))
      << run.lines[1];
  EXPECT_EQ(summary[1], summary[3]) << "every sequence that ran was cut";
  std::string cut_list = summary[4];
  std::size_t cut_steps = 0;
  std::regex cut_pattern("seed [34] at step ([0-9]+)");
  for (auto match = std::sregex_iterator(cut_list.begin(), cut_list.end(), cut_pattern);
       match != std::sregex_iterator(); ++match) {
    cut_steps += std::stoul((*match)[1]);
  }
  EXPECT_EQ(std::stoul(summary[2]), cut_steps);
  EXPECT_LT(std::stoul(summary[2]), 50000u);
  EXPECT_TRUE(run.left_behind.empty());
}

// A CLI that never returns is timed within one run limit, not six, and found breaking the first
// promise at its first run: the whole report comes within a few run limits.
TEST(HookSoak, TimesACliThatNeverReturnsWithinOneRunLimit) {
  auto start = std::chrono::steady_clock::now();
  SoakRun run =
      run_soak(selftest::build_paths::hook_soak_faulty_program,
               {"--seed", "1", "--steps", "1", "--run-limit", "1", "--no-shrink"}, "never-returns");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.result.exit_status, 1) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_NE(run.result.stdout_bytes.find("hook_soak: broken promise ends-in-time"),
            std::string::npos)
      << run.result.stdout_bytes;
  // Timing it as before took six runs of five seconds before the first step.
  EXPECT_LT(took, std::chrono::seconds(20));
}

// A CLI given by a path relative to the working directory is checked, named by its absolute path,
// and carried by the replay command.
TEST(HookSoakCli, RelativePathIsCheckedAndNamedAbsolute) {
  std::filesystem::path vorn = std::filesystem::path(selftest::build_paths::vorn);
  std::filesystem::path relative = std::filesystem::relative(vorn);
  ASSERT_TRUE(relative.is_relative()) << relative;
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program,
                         {"--cli", relative.string(), "--seed", "5", "--steps", "3"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], "hook_soak: checking " + native_path(vorn.string()) + ", seed 5");
  EXPECT_TRUE(run.left_behind.empty());
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The JSON object written beside whatever standard output shows: the text, or the same object, with
// the first line on standard error then so that a CI log names the CLI and the seed either way.
TEST(HookSoakReport, WritesTheJsonObjectBesideWhatTheFormatPrints) {
  selftest::ScratchDirectory scratch("hook_soak_report.");
  const std::string vorn = native_path(selftest::build_paths::vorn);
  const std::string report = (scratch.path() / "report.json").string();
  const std::vector<std::string> arguments{"--seed", "11", "--steps", "10", "--report", report};

  SoakRun text = run_soak(selftest::build_paths::hook_soak_program, arguments);
  EXPECT_EQ(text.result.exit_status, 0) << text.result.stdout_bytes << text.result.stderr_bytes;
  EXPECT_EQ(without_progress(text.result.stderr_bytes), "");
  ASSERT_EQ(text.lines.size(), 3u) << text.result.stdout_bytes;
  EXPECT_EQ(text.lines[0], "hook_soak: checking " + vorn + ", seed 11");
  EXPECT_TRUE(text.lines[1].starts_with("hook_soak: seed 11: 10 steps, ")) << text.lines[1];
  nlohmann::json summary = nlohmann::json::parse(file_text(report));
  EXPECT_EQ(summary["cli"], vorn);
  EXPECT_EQ(summary["verdict"], "every promise held");
  EXPECT_EQ(summary["first_seed"], 11);
  EXPECT_EQ(summary["steps"], 10);
  EXPECT_TRUE(text.left_behind.empty());

  std::vector<std::string> json_arguments = arguments;
  json_arguments.insert(json_arguments.end(), {"--format", "json"});
  SoakRun json = run_soak(selftest::build_paths::hook_soak_program, json_arguments);
  EXPECT_EQ(json.result.exit_status, 0) << json.result.stderr_bytes;
  EXPECT_EQ(without_progress(json.result.stderr_bytes),
            "hook_soak: checking " + vorn + ", seed 11\n");
  ASSERT_EQ(json.lines.size(), 1u) << json.result.stdout_bytes;
  EXPECT_EQ(file_text(report), json.result.stdout_bytes);
}

// Refused before any run, with status 2; a file refused for another reason is left as it was.
TEST(HookSoakReport, RefusesAFileThatCannotBeWrittenBeforeAnyRun) {
  selftest::ScratchDirectory scratch("hook_soak_report.");
  const std::filesystem::path missing = scratch.path() / "missing" / "report.json";
  for (const std::filesystem::path& path : {missing, scratch.path()}) {
    SoakRun run = run_soak(selftest::build_paths::hook_soak_program,
                           {"--steps", "5", "--report", path.string()});
    EXPECT_EQ(run.result.exit_status, 2) << path;
    EXPECT_EQ(run.result.stdout_bytes, "") << path;
    EXPECT_TRUE(run.result.stderr_bytes.starts_with("error: --report " + path.string() + ": "))
        << run.result.stderr_bytes;
    EXPECT_TRUE(run.left_behind.empty()) << path;
  }
  const std::filesystem::path earlier = scratch.path() / "earlier.json";
  std::ofstream(earlier, std::ios::binary) << "{}\n";
  SoakRun refused = run_soak(selftest::build_paths::hook_soak_program,
                             {"--cli", missing.string(), "--report", earlier.string()});
  EXPECT_EQ(refused.result.exit_status, 2);
  EXPECT_EQ(file_text(earlier), "{}\n");
}

// Refused before any home is made, naming the folder, as a missing or unwritable --cli is.
TEST(HookSoakKeepDir, RefusesWhatIsNotAFolderToWriteIntoWithStatusTwo) {
  selftest::ScratchDirectory scratch("hook_soak_keep_dir.");
  const std::filesystem::path file = scratch.path() / "file";
  std::ofstream(file) << "not a folder";
  const std::vector<std::pair<std::filesystem::path, std::string>> refused = {
      {scratch.path() / "missing", "does not exist"}, {file, "is not a folder"}};
  for (const auto& [path, refusal] : refused) {
    SoakRun run = run_soak(selftest::build_paths::hook_soak_program,
                           {"--steps", "5", "--keep-dir", path.string()});
    EXPECT_EQ(run.result.exit_status, 2) << path;
    EXPECT_EQ(run.result.stdout_bytes, "") << path;
    EXPECT_EQ(run.result.stderr_bytes, "error: --keep-dir " + path.string() + ": " + refusal +
                                           "; it must be a folder that hook_soak can write into\n");
    EXPECT_TRUE(run.left_behind.empty()) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "missing"));
}

TEST(HookSoakCli, RefusesWhatIsNotAnExecutableFile) {
  selftest::ScratchDirectory scratch("hook_soak_cli.");
  std::vector<RefusedCli> clis = {
      {"a missing file", scratch.path() / "missing", "does not exist"},
      {"a directory", scratch.path(), "is a directory"},
  };
  for (RefusedCli& cli : platform_refused_clis(scratch.path())) clis.push_back(std::move(cli));
  for (const RefusedCli& cli : clis) {
    SoakRun run = run_soak(selftest::build_paths::hook_soak_program,
                           {"--cli", cli.path.string(), "--steps", "5"});
    EXPECT_EQ(run.result.exit_status, 2) << cli.what;
    EXPECT_EQ(run.result.stdout_bytes, "") << cli.what;
    EXPECT_EQ(run.result.stderr_bytes, "error: --cli " + cli.path.string() + ": " + cli.refusal +
                                           "; it must be an executable file\n")
        << cli.what;
    EXPECT_TRUE(run.left_behind.empty()) << cli.what;
  }
}

// The version a CI job pins, on one line, and nothing run.
TEST(HookSoakVersion, IsOneLineAndRunsNothing) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program, {"--version"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stderr_bytes;
  EXPECT_EQ(run.result.stdout_bytes, "hook_soak " + std::string(hook_chain::version()) + "\n");
  EXPECT_EQ(run.result.stderr_bytes, "");
  EXPECT_TRUE(run.left_behind.empty());
  EXPECT_TRUE(soak::help_text("hook_soak")
                  .find("\n        --version       Display hook_soak's "
                        "version\n") != std::string::npos);
}

// One line a promise, in the table's order, by the name reports use; a promise of the host profile
// says so after its name.
TEST(HookSoakPromises, ListGivesEachNameWithItsSentence) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program, {"--list-promises"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stderr_bytes;
  EXPECT_EQ(run.result.stderr_bytes, "");
  ASSERT_EQ(run.lines.size(), soak::promises().size()) << run.result.stdout_bytes;
  for (std::size_t index = 0; index < run.lines.size(); ++index) {
    const soak::Promise& promise = soak::promises()[index];
    EXPECT_TRUE(run.lines[index].starts_with(std::string(promise.name) +
                                             (promise.host_only ? " (--host): " : ": ")))
        << run.lines[index];
    EXPECT_TRUE(run.lines[index].ends_with(promise.sentence)) << run.lines[index];
  }
  EXPECT_NE(
      std::find(run.lines.begin(), run.lines.end(), "shown-once: A message is never shown twice."),
      run.lines.end())
      << run.result.stdout_bytes;
  EXPECT_TRUE(run.left_behind.empty());
}

TEST(HookSoakReplay, RefusesWhatIsNotAPlanFileWithStatusTwo) {
  selftest::ScratchDirectory scratch("hook_soak_replay.");
  std::string missing = (scratch.path() / "missing.json").string();
  std::string broken = (scratch.path() / "broken.json").string();
  std::ofstream(broken) << "{\"hook_soak_plan\": 1, \"steps\": [";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {missing, "error: --replay " + missing + ": cannot be read: "},
      {broken, "error: --replay " + broken + ": not a plan file hook_soak can run: parse error"},
  };
  for (const auto& [path, message] : refused) {
    SoakRun run = run_soak(selftest::build_paths::hook_soak_program, {"--replay", path});
    EXPECT_EQ(run.result.exit_status, 2) << path;
    EXPECT_EQ(run.result.stdout_bytes, "") << path;
    EXPECT_TRUE(run.result.stderr_bytes.starts_with(message)) << run.result.stderr_bytes;
    EXPECT_TRUE(run.left_behind.empty()) << path;
  }
}

TEST(HookSoakOptions, BadValueEndsWithStatusTwoBeforeAnyRun) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program, {"--threads", "0"});
  EXPECT_EQ(run.result.exit_status, 2);
  EXPECT_EQ(run.result.stdout_bytes, "");
  EXPECT_EQ(run.result.stderr_bytes,
            "error: argument for --threads must be a number from 1 to 16 (was '0')\n");
  EXPECT_TRUE(run.left_behind.empty());
}

}  // namespace
