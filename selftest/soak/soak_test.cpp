// hook_soak as its users run it: against the reference vorn it keeps quiet, and against a vorn
// with one fault it names the broken promise, shrinks the sequence to a few steps, keeps the home
// and gives a seed that breaks it again. Each run gets a scratch directory as its temporary
// directory (TMPDIR, or TMP and TEMP on Windows), which must hold nothing afterwards but the
// homes hook_soak says it kept.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "selftest/soak/faults.h"
#include "selftest/support/build_paths.h"
#include "selftest/support/child_process.h"
#include "selftest/support/scratch_directory.h"
#include "soak/options.h"
#include "soak/run_times.h"

namespace {

using namespace selftest::soak_faults;

// What one child run leaves for a test to examine. run_soak fills it by position in braces, so the
// order of the members matters. The unique_ptr makes it movable but not copyable, and the scratch
// directory belongs to whoever holds the SoakRun.
struct SoakRun {
  // Kept for as long as the run is looked at, so that a kept home can be examined.
  std::unique_ptr<selftest::ScratchDirectory> temporary;
  selftest::ChildResult result;
  // Standard output only, split at line ends and without them; error output has to be checked
  // through result.
  std::vector<std::string> lines;
  // What the temporary directory held afterwards.
  std::vector<std::filesystem::path> left_behind;
};

// Runs the program to its end in a scratch directory of its own, then splits its output and lists
// what remains. A fault reaches the program through the SOAK_FAULT environment variable, not
// through an argument.
SoakRun run_soak(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& fault = "") {
  auto temporary = std::make_unique<selftest::ScratchDirectory>("hook_soak_test.");
  // Taken as a string of its own because temporary is moved into the result below, while the
  // environment still needs the path.
  std::string directory = temporary->path().string();
  selftest::ChildOptions options;
  options.arguments = arguments;
  // All three names point to the same directory, so the run lands there whichever of them the
  // platform reads.
  options.environment = {
      {"TMPDIR", directory}, {"TMP", directory}, {"TEMP", directory}, {"SOAK_FAULT", fault}};
  // Members in braces are initialized left to right: the result owns the directory first, then the
  // child runs in it. The two empty lists are filled below.
  SoakRun run{std::move(temporary), selftest::run_child(program, options), {}, {}};
  // A blank line in the output counts as a line too, so tests that compare the number of lines
  // also notice stray blank ones.
  std::istringstream stream(run.result.stdout_bytes);
  for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
  // Looks at the top level only, after the child has ended. The order of the entries is
  // unspecified, so tests check that there is exactly one before they use the first.
  for (const auto& entry : std::filesystem::directory_iterator(run.temporary->path())) {
    run.left_behind.push_back(entry.path());
  }
  return run;
}

// Counts the lines that begin with digits, a dot and a blank: "12. deliver" counts, a number
// further along the line does not.
std::size_t numbered_steps(const SoakRun& run) {
  std::size_t steps = 0;
  for (const std::string& line : run.lines) {
    if (std::regex_search(line, std::regex("^[0-9]+\\. "))) ++steps;
  }
  return steps;
}

// The report from the broken promise down to the seed: the promise and the numbered steps with
// their runs, without the time the search took.
std::string failure_sequence(const SoakRun& run) {
  // Starts with the first line of output, so the line naming the broken promise is compared too.
  // With no seed line it would take the whole output.
  std::string text;
  for (const std::string& line : run.lines) {
    if (line.starts_with("seed: ")) break;
    // The time it took differs from run to run.
    if (line.starts_with("Found after ")) continue;
    // The line end is put back so that different splits of the same characters do not compare
    // equal.
    text += line + "\n";
  }
  return text;
}

// The arguments of a replay command, split at blanks as a shell would split them here.
std::vector<std::string> words_of(const std::string& text) {
  // Quotes get no special treatment, so this fits only arguments that hold no blanks themselves.
  // Several blanks in a row count as one separator.
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Gives what follows start on the first line that begins with it: for "seed: ", the line "seed: 8
// (replay: ...)" gives "8 (replay: ...)". An empty result means either no such line or nothing
// after the start, so callers go on to match the text or compare it.
std::string line_starting(const SoakRun& run, const std::string& start) {
  for (const std::string& line : run.lines) {
    if (line.starts_with(start)) return line.substr(start.size());
  }
  return "";
}

// Every subcommand with its median and 99th percentile; a short sequence may have no hook-idle.
const std::string latency_pattern =
    "hook latency: deliver median [0-9.]+ ms, 99th percentile [0-9.]+ ms \\([0-9]+ runs\\); "
    "hook-check median [0-9.]+ ms, 99th percentile [0-9.]+ ms \\([0-9]+ runs\\); hook-idle "
    "(median [0-9.]+ ms, 99th percentile [0-9.]+ ms \\([0-9]+ runs\\)|no runs)";

TEST(HookSoak, ReferenceVornKeepsEveryPromiseWithThreadsAndKills) {
  SoakRun run = run_soak(
      selftest::build_paths::hook_soak_program,
      {"--seed", "11", "--steps", "40", "--agents", "3", "--threads", "3", "--kill", "25"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(run.result.stderr_bytes, "");
  // One line for the summary and one for the latencies. This must be an ASSERT, as both are
  // indexed below.
  ASSERT_EQ(run.lines.size(), 2u) << run.result.stdout_bytes;
  EXPECT_TRUE(std::regex_match(run.lines[1], std::regex(latency_pattern))) << run.lines[1];
  // The match refers into run.lines[0] and does not copy it, so run must outlive numbers and the
  // line must stay unchanged.
  std::smatch numbers;
  ASSERT_TRUE(std::regex_match(
      run.lines[0], numbers,
      std::regex("hook_soak: seed 11: 40 steps, [0-9]+ operations, [0-9]+ messages, ([0-9]+) of "
                 "[0-9]+ runs killed, [0-9.]+ runs per second, every promise held")))
      << run.lines[0];
  // The only captured group is the count of killed runs. If it were 0, the run would say nothing
  // about promises surviving a kill.
  EXPECT_NE(numbers[1], "0") << "no run was killed";
  EXPECT_TRUE(run.left_behind.empty());
}

// An empty fixture that only carries the parameter: the test below runs once for each Fault that
// every_fault returns.
class FaultyVorn : public testing::TestWithParam<Fault> {};

// Checks the exit status, the promise named, the shrunk sequence and the kept home for one fault.
// How much is asked of the sequence depends on whether the failure came back on replay.
TEST_P(FaultyVorn, IsFoundAndShrunkToAOneMinimalSequence) {
  const Fault& fault = GetParam();
  SoakRun run = run_soak(selftest::build_paths::hook_soak_faulty_program,
                         with(fault_arguments, fault.arguments), fault.name);
  ASSERT_EQ(run.result.exit_status, 1) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(run.result.stderr_bytes, "");
  std::string promise = line_starting(run, "hook_soak: broken promise: ");
  // regex_match must cover the whole text, so a fault's pattern describes the complete message. A
  // missing line gives an empty promise, which fails here too.
  EXPECT_TRUE(std::regex_match(promise, std::regex(fault.broken_promise))) << promise;
  bool confirmed = run.result.stdout_bytes.find("It happened again on replay") != std::string::npos;
  // Only a fault marked as timing may go without a confirming replay, since it need not show on
  // every run.
  EXPECT_TRUE(confirmed || fault.timing) << run.result.stdout_bytes;
  if (confirmed) {
    // The limit on steps and the claim of being 1-minimal are asked for only after a confirmed
    // replay; an unconfirmed timing fault may report a longer sequence.
    EXPECT_LE(numbered_steps(run), 3u) << run.result.stdout_bytes;
    EXPECT_NE(run.result.stdout_bytes.find(". It is 1-minimal: "), std::string::npos)
        << run.result.stdout_bytes;
  }
  std::string kept = line_starting(run, "home kept at ");
  ASSERT_EQ(run.left_behind.size(), 1u);
  EXPECT_EQ(run.left_behind[0].string(), kept);
  // The host profile keeps TREL_HOME away from HOME/.trel.
  std::filesystem::path home(kept);
  // The home is still on disk here because run owns the scratch directory around it. Either layout
  // is accepted.
  EXPECT_TRUE(std::filesystem::exists(home / ".trel" / "vornery") ||
              std::filesystem::exists(home / "elsewhere" / ".trel" / "vornery"));
}

TEST(HookSoak, ACliThatEscapesDifferentlyKeepsEveryPromise) {
  // JSON with a \u escape for every non-ASCII character, markup as numeric entities: the host
  // reads the same messages.
  SoakRun run = run_soak(selftest::build_paths::hook_soak_faulty_program,
                         {"--seed", "3", "--steps", "120", "--kill", "0"}, "escapes-differently");
  // The faulty program is used only to get the other escaping. Its output differs in spelling and
  // not in content, so the run must end with 0 like the reference.
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_NE(run.result.stdout_bytes.find("every promise held"), std::string::npos)
      << run.result.stdout_bytes;
  EXPECT_TRUE(run.left_behind.empty());
}

TEST(HookSoak, ReplayingThePrintedSeedGivesTheSameFailure) {
  SoakRun run =
      run_soak(selftest::build_paths::hook_soak_faulty_program, fault_arguments, "show-twice");
  ASSERT_EQ(run.result.exit_status, 1) << run.result.stdout_bytes << run.result.stderr_bytes;
  std::smatch replay;
  std::string seed_line = line_starting(run, "seed: ");
  // The first ".*" skips the program and whatever precedes the options, and the group takes
  // everything from "--seed" up to the closing bracket. So "8 (replay: x --seed 8 --steps 10)"
  // captures "--seed 8 --steps 10".
  ASSERT_TRUE(std::regex_match(seed_line, replay, std::regex("8 \\(replay: .* (--seed .*)\\)")))
      << seed_line;
  std::vector<std::string> arguments = words_of(replay[1].str());
  EXPECT_EQ(arguments, fault_arguments);
  // The captured words hold only options, so the fault has to be set again for the second run.
  SoakRun again =
      run_soak(selftest::build_paths::hook_soak_faulty_program, arguments, "show-twice");
  EXPECT_EQ(again.result.exit_status, 1);
  // Compares the text of the failure and not only the exit status: the same promise must break
  // through the same numbered steps.
  EXPECT_EQ(failure_sequence(again), failure_sequence(run));
}

TEST(HookSoak, TimedRunGoesSeedAfterSeedOnEveryJobAndSumsThem) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program,
                         {"--seed", "40", "--steps", "15", "--duration", "2", "--jobs", "2"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(run.result.stderr_bytes, "");
  ASSERT_EQ(run.lines.size(), 2u) << run.result.stdout_bytes;
  std::smatch numbers;
  ASSERT_TRUE(std::regex_match(
      run.lines[0], numbers,
      std::regex("hook_soak: ([0-9]+) seeds from 40, 2 jobs, [0-9.]+ s: ([0-9]+) steps, [0-9]+ "
                 "operations, [0-9]+ messages, [0-9]+ of [0-9]+ runs killed, [0-9.]+ runs per "
                 "second, every promise held")))
      << run.lines[0];
  // The first group is the number of seeds finished, the second the sum of their steps. Each
  // sequence has 15 steps, so 4 seeds must report 60; a job left out of the sum would break this
  // equality.
  std::size_t seeds = std::stoul(numbers[1]);
  EXPECT_GE(seeds, 2u) << "each job finishes at least the sequence it started";
  EXPECT_EQ(std::stoul(numbers[2]), seeds * 15);
  EXPECT_TRUE(std::regex_match(run.lines[1], std::regex(latency_pattern))) << run.lines[1];
  EXPECT_TRUE(run.left_behind.empty());
}

// Each job's sequences break the promise; one is reported, by a replay command without the
// duration and the jobs that gives the same failure, and the other jobs leave no home behind.
TEST(HookSoak, TimedRunStopsAtTheFirstBrokenPromiseAndReportsItsOneSeed) {
  // The 60 seconds are an upper limit; the run is expected to end at the first failure, with
  // status 1.
  SoakRun run = run_soak(selftest::build_paths::hook_soak_faulty_program,
                         with(fault_arguments, {"--duration", "60", "--jobs", "2"}), "show-twice");
  ASSERT_EQ(run.result.exit_status, 1) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(run.result.stderr_bytes, "");
  std::smatch replay;
  std::string seed_line = line_starting(run, "seed: ");
  // Any seed is accepted, since the jobs race and a different one may fail first. It is captured
  // so that the expected arguments can be built from it.
  ASSERT_TRUE(
      std::regex_match(seed_line, replay, std::regex("([0-9]+) \\(replay: .* (--seed .*)\\)")))
      << seed_line;
  std::vector<std::string> arguments = words_of(replay[2].str());
  // If seed 9 failed, the command must be the shared arguments with 9 as their seed. An option
  // left over from the timed run would make the lists differ.
  EXPECT_EQ(arguments, with(fault_arguments, {"--seed", replay[1].str()}));
  ASSERT_EQ(run.left_behind.size(), 1u);
  EXPECT_EQ(run.left_behind[0].string(), line_starting(run, "home kept at "));
  SoakRun again =
      run_soak(selftest::build_paths::hook_soak_faulty_program, arguments, "show-twice");
  EXPECT_EQ(again.result.exit_status, 1);
  EXPECT_EQ(failure_sequence(again), failure_sequence(run));
}

TEST(HookSoak, JsonSummaryGivesTheFiguresAndTheCounterexample) {
  SoakRun held = run_soak(selftest::build_paths::hook_soak_program,
                          {"--seed", "12", "--steps", "30", "--format=json"});
  EXPECT_EQ(held.result.exit_status, 0) << held.result.stdout_bytes << held.result.stderr_bytes;
  // In JSON format the whole summary is a single line, with no latency line after it. The parser
  // throws on anything else in that line, which fails the test.
  ASSERT_EQ(held.lines.size(), 1u) << held.result.stdout_bytes;
  nlohmann::json summary = nlohmann::json::parse(held.lines[0]);
  EXPECT_EQ(summary["verdict"], "every promise held");
  EXPECT_EQ(summary["seeds"], 1);
  EXPECT_EQ(summary["steps"], 30);
  EXPECT_GT(summary["runs"].get<int>(), 0);
  EXPECT_FALSE(summary.contains("counterexample"));
  // hook-idle is left out because a sequence this short may have no run of it.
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
  // A reference into summary, so summary must not be assigned again while it is in use.
  const nlohmann::json& counterexample = summary["counterexample"];
  EXPECT_TRUE(std::regex_match(counterexample["violation"].get<std::string>(),
                               std::regex("message msg[0-9]{6} for soak-agent-00 was shown twice")))
      << counterexample;
  // The run's first seed, and the one seed that failed, whichever job ran it.
  EXPECT_EQ(summary["first_seed"], 8);
  EXPECT_EQ(summary["jobs"], 2);
  // Two jobs starting from 8 take seeds 8 and 9 first, and either may be the one reported.
  std::uint64_t seed = counterexample["seed"].get<std::uint64_t>();
  EXPECT_TRUE(seed == 8 || seed == 9) << counterexample;
  // Checking the end of the command shows that nothing follows the busy wait: the format, the
  // duration and the jobs do not belong to a replay of one seed.
  EXPECT_TRUE(counterexample["replay"].get<std::string>().ends_with(
      "--seed " + std::to_string(seed) +
      " --steps 10 --agents 1 --threads 1 --kill 0 --max-body 65536 --run-limit 20 --busy-wait 5"))
      << counterexample;
  EXPECT_FALSE(counterexample["steps"].empty());
  EXPECT_EQ(counterexample["one_minimal"], true) << counterexample;
  EXPECT_GT(counterexample["shrink_attempts"].get<int>(), 0) << counterexample;
  ASSERT_EQ(broken.left_behind.size(), 1u);
  EXPECT_EQ(counterexample["home"], broken.left_behind[0].string());
}

// Nearest rank takes the value at position p times n, rounded up, in sorted order. Among 1 to 100
// that is the 50th value for 0.5 and the 99th for 0.99; with a single value both give the first.
TEST(HookSoakRunTimes, PercentilesAreByNearestRank) {
  std::vector<double> hundred;
  // Filled from 100 down to 1, so the right answers come out only if percentile does not rely on
  // sorted input.
  for (int value = 100; value >= 1; --value) hundred.push_back(value);
  EXPECT_EQ(soak::percentile(hundred, 0.5), 50);
  EXPECT_EQ(soak::percentile(hundred, 0.99), 99);
  EXPECT_EQ(soak::percentile({7}, 0.5), 7);
  EXPECT_EQ(soak::percentile({7}, 0.99), 7);
  // One slow run in a hundred is below the 99th percentile; two are not.
  std::vector<double> runs(98, 2.0);
  // Together with the 98 above and the 500 below this makes 100 values, of which 99 are 2.0. The
  // 99th in order is therefore still 2.0.
  runs.push_back(2.0);
  runs.push_back(500.0);
  EXPECT_EQ(soak::percentile(runs, 0.99), 2.0);
  // Now 98 values of 2.0 are followed in order by 400 and 500, so the 99th is 400. The slow value
  // sits at the front, out of order, on purpose of the same check.
  runs[0] = 400.0;
  EXPECT_EQ(soak::percentile(runs, 0.99), 400.0);
}

// Each entry gives the fault's name, which is passed on as SOAK_FAULT, the pattern its broken
// promise must match in full, and where needed extra arguments. A bar in a pattern allows either
// of two messages, as for marks-unwritten.
std::vector<Fault> every_fault() {
  std::vector<Fault> faults = {
      Fault{"drop-every-third-delivery", not_shown},
      Fault{"show-twice", "message msg[0-9]{6} for soak-agent-00 was shown twice"},
      Fault{"idle-prints", "hook-idle of soak-agent-00 printed something other than blanks"},
      Fault{"forget-has-messages",
            "message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing"},
      Fault{"emoji-replaced", altered, many_steps},
      Fault{"deletes-shown-rows",
            "message msg[0-9]{6} for soak-agent-00 was shown, but its row in spool.db is gone",
            many_steps},
      Fault{"bare-context",
            "hook-check of soak-agent-00 showed message msg[0-9]{6} without "
            "\"hookSpecificOutput\" in its output"},
      Fault{"hang-on-invalid-utf8",
            "hook-check of soak-agent-00 did not end within 1 s",
            {"--steps", "100", "--run-limit", "1"}},
      Fault{"json-trailing-garbage",
            "hook-check of soak-agent-00 printed output that begins with \"\\{\" but is not one "
            "JSON value",
            host},
      // A check whose output cannot be written must leave what waits waiting, marker and all.
      Fault{"marks-unwritten",
            "message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing|" + not_shown,
            host},
  };
  // The entries from platform_faults go through the same test as those above. They are moved, so
  // the list it returned is not to be read afterwards.
  for (Fault& fault : platform_faults()) faults.push_back(std::move(fault));
  return faults;
}

// The empty first argument leaves the suite without a prefix in its test names.
INSTANTIATE_TEST_SUITE_P(, FaultyVorn, testing::ValuesIn(every_fault()),
                         [](const testing::TestParamInfo<Fault>& info) {
                           // GoogleTest wants parameter names that are unique and made of letters,
                           // digits and underscores, so a name with hyphens such as "show-twice"
                           // cannot be used as it stands.
                           return test_name(info.param);
                         });

// A command line that must be refused, and how the reason must begin.
struct Refusal {
  std::vector<std::string> arguments;
  // Only the start of the message. Several entries stop after "(was '100': ", which leaves the
  // wording of the number parser's own reason open.
  std::string message;
};

TEST(HookSoakOptions, RefusesBadValuesWithTheirReason) {
  // Many values lie just outside their range, such as 63 where 64 is the least and 257 where 256
  // is the most, so a limit that is off by one shows here. Options appear both as "--steps 0" and
  // as "--steps=many".
  const std::vector<Refusal> refusals = {
      {{"--steps", "0"}, "argument for --steps must be a number from 1 to 50000 (was '0')"},
      {{"--steps=many"},
       "argument for --steps must be a number from 1 to 50000 (was 'many': invalid digit found "
       "in string)"},
      {{"--agents", "100"}, "argument for --agents must be a number from 1 to 99 (was '100': "},
      {{"--threads", "-1"}, "argument for --threads must be a number from 1 to 16 (was '-1': "},
      {{"--kill", "101"}, "argument for --kill must be a number from 0 to 100 (was '101': "},
      {{"--seed", ""}, "argument for --seed must be a number (was '': "},
      {{"--seed"}, "Argument to option 'seed' missing"},
      {{"--kill", "5", "--kill", "6"}, "Option 'kill' given more than once"},
      {{"--max-body", "63"},
       "argument for --max-body must be a number from 64 to 16777216 (was '63')"},
      {{"--run-limit", "0"}, "argument for --run-limit must be a number from 1 to 3600 (was '0')"},
      {{"--busy-wait=3601"},
       "argument for --busy-wait must be a number from 1 to 3600 (was '3601'"},
      {{"--host=yes"}, "Option 'host' takes no value"},
      {{"--host", "--host"}, "Option 'host' given more than once"},
      {{"--speed", "1"}, "Unrecognized option: 'speed'"},
      {{"fast"}, "unexpected argument 'fast'"},
      {{"--duration", "0"}, "argument for --duration must be a number from 1 to 604800 (was '0')"},
      {{"--duration=1h"}, "argument for --duration must be a number from 1 to 604800 (was '1h': "},
      {{"--jobs", "0"}, "argument for --jobs must be a number from 1 to 256 (was '0')"},
      {{"--jobs", "257"}, "argument for --jobs must be a number from 1 to 256 (was '257': "},
      {{"--jobs"}, "Argument to option 'jobs' missing"},
      {{"--format", "xml"}, "argument for --format must be 'text' or 'json' (was 'xml')"},
      {{"--format=json", "--format=text"}, "Option 'format' given more than once"},
      {{"--format"}, "Argument to option 'format' missing"},
  };
  for (const Refusal& refusal : refusals) {
    soak::OptionsOutcome outcome = soak::parse_options(refusal.arguments, 0);
    // The outcome holds either options or an error; get_if gives null when the arguments were
    // accepted.
    const auto* error = std::get_if<soak::OptionError>(&outcome);
    // A wrongly accepted entry ends the whole test, so those after it go unchecked. The output
    // names the entry by its first argument, so every entry needs at least one.
    ASSERT_NE(error, nullptr) << refusal.arguments[0];
    EXPECT_TRUE(error->message.starts_with(refusal.message)) << error->message;
  }
}

// Goes through the program itself, where the test above calls the parser directly. Status 2 keeps
// a bad command line apart from 1, a broken promise, and 0, all promises held.
TEST(HookSoakOptions, BadValueEndsWithStatusTwoBeforeAnyRun) {
  SoakRun run = run_soak(selftest::build_paths::hook_soak_program, {"--threads", "0"});
  EXPECT_EQ(run.result.exit_status, 2);
  EXPECT_EQ(run.result.stdout_bytes, "");
  // Compared in full, so nothing may be printed before or after this one line.
  EXPECT_EQ(run.result.stderr_bytes,
            "error: argument for --threads must be a number from 1 to 16 (was '0')\n");
  EXPECT_TRUE(run.left_behind.empty());
}

}  // namespace
