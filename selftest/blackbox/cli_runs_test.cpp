// The program's own variables for an author checking a CLI: the trace of every run
// (HOOK_CHAIN_TRACE), which also keeps a failed case's home, and the time limit of a run
// (HOOK_CHAIN_CLI_TIMEOUT), which kills a CLI that does not end and everything it started.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "selftest/blackbox/fake_script.h"
#include "selftest/blackbox/passing_scripts.h"
#include "selftest/blackbox/platform.h"
#include "selftest/blackbox/run_support.h"
#include "selftest/blackbox/source_locator.h"
#include "selftest/support/files.h"
#include "selftest/support/text.h"
#include "version/version.h"

namespace fs = std::filesystem;

namespace selftest::blackbox {
namespace {

const std::string trace_prefix = "hook_chain trace: ";
const std::string kept_prefix = "hook_chain trace: home kept at ";

// The lines of `text` that start with `prefix`, the prefix removed.
std::vector<std::string> lines_after(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    if (text.compare(start, prefix.size(), prefix) == 0) {
      found.push_back(text.substr(start + prefix.size(), end - start - prefix.size()));
    }
  }
  return found;
}

// A run line with its duration as "time=Nms" and its home cut out; the home is returned apart.
struct TraceLine {
  std::string text;
  std::string home;
};

TraceLine split_trace_line(const std::string& line) {
  TraceLine trace{line, {}};
  std::size_t time = trace.text.find(" time=");
  std::size_t unit = trace.text.find("ms ", time);
  if (time != std::string::npos && unit != std::string::npos) {
    trace.text = trace.text.substr(0, time + 6) + "N" + trace.text.substr(unit);
  }
  std::size_t home = trace.text.find(" home=");
  std::size_t end = trace.text.find(" stdout=", home);
  if (home != std::string::npos && end != std::string::npos) {
    trace.home = trace.text.substr(home + 6, end - home - 6);
    trace.text.replace(home + 6, end - home - 6, "HOME");
  }
  return trace;
}

ChildResult run_case(const Scratch& scratch, const std::string& case_name,
                     const Variables& variables, bool show_output = false) {
  ChildOptions options = scratch.run_options(variables);
  options.arguments = {"--exact", case_name, "--test-threads=1"};
  if (show_output) options.arguments.push_back("--show-output");
  return run_child(fake_program, options);
}

// A process killed at the limit takes a moment to be gone.
bool gone_soon(pid_t pid) {
  for (int attempt = 0; attempt < 100 && !process_is_gone(pid); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return process_is_gone(pid);
}

void expect_no_process_left(const Scratch& scratch) {
  for (const Invocation& invocation : recorded_invocations(scratch.record())) {
    EXPECT_TRUE(gone_soon(invocation.pid)) << "fake_vorn " << invocation.pid;
  }
  if (fs::exists(scratch.record() / fake_vorn::holder_record)) {
    if (std::optional<pid_t> holder =
            recorded_process_id(scratch.record() / fake_vorn::holder_record)) {
      EXPECT_TRUE(gone_soon(*holder)) << "the holder of the outputs " << *holder;
    }
  }
}

struct TraceRow {
  std::string label;
  // What the fake writes before it exits 3, and to which of its outputs.
  std::string action;
  std::string stream;
  // The field of that output as the trace line shows it; the other one's is "".
  std::string shown;
};

void PrintTo(const TraceRow& row, std::ostream* out) { *out << row.label; }

class TraceOfAFailedRun : public testing::TestWithParam<TraceRow> {};

// The empty check fails on the exit code 3: its output holds the run's line, both outputs escaped
// the same way, then the kept home, which is still there with the files the case and the CLI left.
TEST_P(TraceOfAFailedRun, ShowsTheRunAndKeepsTheHome) {
  const TraceRow& row = GetParam();
  Scratch scratch;
  ChildResult result =
      run_case(scratch, empty_case,
               {{fake_vorn::check_script, fake_vorn::script({row.action, "exit=3"})},
                {"HOOK_CHAIN_TRACE", "1"}});

  EXPECT_EQ(result.exit_status, 101);
  std::vector<std::string> runs = lines_after(result.stdout_bytes, trace_prefix + "hook-check ");
  ASSERT_EQ(runs.size(), 1u) << result.stdout_bytes;
  TraceLine trace = split_trace_line(runs[0]);
  std::string outputs = row.stream == "stdout" ? "stdout=" + row.shown + " stderr=\"\""
                                               : "stdout=\"\" stderr=" + row.shown;
  EXPECT_EQ(trace.text, "session=test-session-empty-001 exit=3 time=Nms home=HOME " + outputs);
  std::vector<std::string> kept = lines_after(result.stdout_bytes, kept_prefix);
  EXPECT_EQ(kept, std::vector<std::string>{trace.home}) << result.stdout_bytes;
  // The lines stand in the case's own output, before its failure report.
  std::size_t block = result.stdout_bytes.find("---- " + empty_case + " stdout ----\n");
  EXPECT_LT(block, result.stdout_bytes.find(trace_prefix));
  EXPECT_LT(result.stdout_bytes.find(kept_prefix), result.stdout_bytes.find("panicked at"));

  fs::path home = path_from_utf8(trace.home);
  EXPECT_EQ(directory_names(scratch.temporary()),
            std::vector<std::string>{utf8_text(home.filename())});
  EXPECT_TRUE(fs::exists(home / ".claude" / "settings.json"));
  EXPECT_TRUE(fs::exists(home / ".trel" / "vornery" / "empty-agent" / "info.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TraceOfAFailedRun,
    testing::Values(
        TraceRow{"Text", fake_vorn::print_stderr("no spool here\n"), "stderr",
                 R"("no spool here\n")"},
        // What the host would read: a blank line and a word, which a trace without quotes or
        // escapes would show as nothing much.
        TraceRow{"BlankLineAndAWord", fake_vorn::print_stdout("\nmsg\n"), "stdout", R"("\nmsg\n")"},
        // Valid UTF-8 stays as it is; a quotation mark, a backslash, a control
        // character and each byte of an invalid sequence are escaped.
        TraceRow{"InvalidUtf8", fake_vorn::print_stderr("\xff\xc3( caf\xc3\xa9 \x01\"\\\t"),
                 "stderr", R"("\xff\xc3( café \x01\"\\\t")"},
        TraceRow{"InvalidUtf8OnStdout", fake_vorn::print_stdout("\xff\xc3( caf\xc3\xa9 \x01\"\\\t"),
                 "stdout", R"("\xff\xc3( café \x01\"\\\t")"},
        // Characters a terminal acts on or that turn the line around: a one-character CSI
        // (U+009B) and a right-to-left override (U+202E).
        TraceRow{"TerminalControls",
                 fake_vorn::print_stderr("a\xc2\x9b"
                                         "2J b\xe2\x80\xae c"),
                 "stderr", R"("a\u{9b}2J b\u{202e} c")"},
        // 3 MiB: the first KiB is shown, the rest counted.
        TraceRow{"Megabytes", "stderr_repeat=" + fake_vorn::to_hex("ab") + "*1572864", "stderr",
                 "\"" + repeated("ab", 512) + "\" (cut: 3144704 more bytes not shown)"},
        TraceRow{"MegabytesOnStdout", "stdout_repeat=" + fake_vorn::to_hex("ab") + "*1572864",
                 "stdout", "\"" + repeated("ab", 512) + "\" (cut: 3144704 more bytes not shown)"}),
    [](const testing::TestParamInfo<TraceRow>& info) { return info.param.label; });

TEST(Trace, IsInAPassingCaseOutputOnlyWithShowOutputAndItsHomeIsRemoved) {
  Scratch scratch;
  ChildResult quiet = run_case(scratch, empty_case, {{"HOOK_CHAIN_TRACE", "1"}});
  EXPECT_EQ(normalized(quiet.stdout_bytes), passing_report(empty_case));
  // The first line of the trace names the CLI, on standard error, the report left as it is.
  EXPECT_EQ(quiet.stderr_bytes, "hook_chain trace: checking " + fake_cli_path + " (hook_chain " +
                                    std::string(hook_chain::version()) + ")\n");
  ChildResult shown = run_case(scratch, empty_case, {{"HOOK_CHAIN_TRACE", "1"}}, true);
  std::vector<std::string> runs = lines_after(shown.stdout_bytes, trace_prefix);
  ASSERT_EQ(runs.size(), 1u) << shown.stdout_bytes;
  EXPECT_EQ(split_trace_line(runs[0]).text,
            "hook-check session=test-session-empty-001 exit=0 time=Nms home=HOME stdout=\"\" "
            "stderr=\"\"");
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
}

// Every run of a case is traced, the delivery of the full chain too, whose command sets no session
// of its own.
TEST(Trace, NamesEveryRunOfACase) {
  Scratch scratch;
  Variables variables = all_passing_scripts();
  variables.emplace_back("HOOK_CHAIN_TRACE", "1");
  ChildResult result = run_case(scratch, chain_case, variables, true);
  EXPECT_EQ(result.exit_status, 0) << result.stdout_bytes;
  std::vector<std::string> runs;
  for (const std::string& line : lines_after(result.stdout_bytes, trace_prefix)) {
    runs.push_back(split_trace_line(line).text);
  }
  // The check's output as the host reads it, every quotation mark and backslash escaped.
  const std::string shown_check_output =
      R"({\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":)"
      R"(\"<vorn_messages><message from=\\\"test-sender\\\">Chain test message\\n</message>)"
      R"(</vorn_messages>\"}})";
  EXPECT_EQ(runs, (std::vector<std::string>{
                      "deliver session=(inherited) exit=0 time=Nms home=HOME stdout=\"\" "
                      "stderr=\"\"",
                      "hook-check session=test-session-chain-007 exit=0 time=Nms home=HOME "
                      "stdout=\"" +
                          shown_check_output + "\" stderr=\"\"",
                      "hook-idle session=test-session-chain-007 exit=0 time=Nms home=HOME "
                      "stdout=\"\" stderr=\"\"",
                  }))
      << result.stdout_bytes;
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
}

TEST(Trace, OffLeavesAFailedCaseAsBeforeAndRemovesItsHome) {
  Scratch scratch;
  for (std::optional<std::string> value :
       {std::optional<std::string>("0"), std::optional<std::string>()}) {
    Variables variables{{fake_vorn::check_script, "exit=3"}};
    if (value) variables.emplace_back("HOOK_CHAIN_TRACE", *value);
    ChildResult result = run_case(scratch, empty_case, variables);
    EXPECT_EQ(result.stdout_bytes.find("hook_chain trace"), std::string::npos);
    EXPECT_EQ(result.stderr_bytes.find("hook_chain trace"), std::string::npos);
    EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
  }
}

struct LimitRow {
  std::string label;
  std::string case_name;
  Variables variables;
  // Absent for a run that ends in time.
  std::optional<std::string> step;
  std::string message;
};

void PrintTo(const LimitRow& row, std::ostream* out) { *out << row.label; }

class TimeLimit : public testing::TestWithParam<LimitRow> {};

TEST_P(TimeLimit, EndsTheCaseAtTheLimitAndLeavesNothing) {
  const LimitRow& row = GetParam();
  Scratch scratch;
  ChildResult result = run_case(scratch, row.case_name, row.variables);
  if (!row.step) {
    EXPECT_EQ(normalized(result.stdout_bytes), passing_report(row.case_name));
    EXPECT_EQ(result.exit_status, 0);
  } else {
    SourcePosition step = step_position(row.case_name, *row.step);
    EXPECT_EQ(normalized(result.stdout_bytes),
              failing_report(row.case_name, step.line, step.column, row.message));
    EXPECT_EQ(result.exit_status, 101);
  }
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
  expect_no_process_left(scratch);
}

// The sleeps are far longer than the test's own time limit: a CLI that is not killed, or a run
// that waits for what its CLI left running, fails it.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimeLimit,
    testing::Values(
        LimitRow{"SleepingCli",
                 empty_case,
                 {{fake_vorn::check_script, "sleep=600000"}, {"HOOK_CHAIN_CLI_TIMEOUT", "0.5"}},
                 "driver::run_hook_check(",
                 "hook-check timed out after 0.5 s: killed with every process it started"},
        // The run is over when the CLI has exited: what it left holding the pipes is ended, with
        // or without a limit, and the case goes on with the output read so far.
        LimitRow{"ChildHoldingThePipesAfterTheCliExited",
                 empty_case,
                 {{fake_vorn::check_script, "hold_outputs=600000;exit=0"},
                  {"HOOK_CHAIN_CLI_TIMEOUT", "30"}},
                 std::nullopt,
                 {}},
        LimitRow{"ChildHoldingThePipesWithoutALimit",
                 empty_case,
                 {{fake_vorn::check_script, "hold_outputs=600000;exit=0"}},
                 std::nullopt,
                 {}},
        // It left the process group and session: only the process tree leads to it.
        LimitRow{"GrandchildOutsideTheGroupHoldingThePipes",
                 empty_case,
                 {{fake_vorn::check_script, "escape_outputs=600000;exit=0"},
                  {"HOOK_CHAIN_CLI_TIMEOUT", "30"}},
                 std::nullopt,
                 {}},
        LimitRow{"GrandchildOutsideTheGroupHoldingThePipesWithoutALimit",
                 empty_case,
                 {{fake_vorn::check_script, "escape_outputs=600000;exit=0"}},
                 std::nullopt,
                 {}},
        // One that lets the pipes go soon and lives on is ended too.
        LimitRow{"GrandchildOutsideTheGroupOutlivingTheRunWithoutALimit",
                 empty_case,
                 {{fake_vorn::check_script, "escape_outputs=300;exit=0"}},
                 std::nullopt,
                 {}},
        LimitRow{"Deliver",
                 chain_case,
                 {{fake_vorn::script_variable("deliver"), "sleep=600000"},
                  {"HOOK_CHAIN_CLI_TIMEOUT", "0.25"}},
                 "driver::run_cli(",
                 "deliver timed out after 0.25 s: killed with every process it started"},
        LimitRow{"CliEndingInTime",
                 empty_case,
                 {{fake_vorn::check_script, "sleep=200"}, {"HOOK_CHAIN_CLI_TIMEOUT", "30"}},
                 std::nullopt,
                 {}}),
    [](const testing::TestParamInfo<LimitRow>& info) { return info.param.label; });

struct RefusedValue {
  std::string label;
  std::string variable;
  std::string value;
  std::string expected;
  // The value as the message shows it, escaped as the trace escapes a run's bytes; empty: as set.
  std::string shown = {};
};

void PrintTo(const RefusedValue& row, std::ostream* out) { *out << row.label; }

class RefusedVariable : public testing::TestWithParam<RefusedValue> {};

// Refused as the harness refuses a bad value of its own variables: the main thread's failure
// report on standard error and status 101, before any case runs.
TEST_P(RefusedVariable, StopsTheRunBeforeAnyCase) {
  const RefusedValue& row = GetParam();
  Scratch scratch;
  ChildResult result = run_case(scratch, empty_case, {{row.variable, row.value}});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.stdout_bytes, "");
  std::string message = "\n" + row.variable + " is `" +
                        (row.shown.empty() ? row.value : row.shown) + "`, should be " +
                        row.expected + ".\nnote: run with `HARNESS_BACKTRACE=1`";
  EXPECT_NE(result.stderr_bytes.find(message), std::string::npos) << result.stderr_bytes;
  EXPECT_TRUE(result.stderr_bytes.starts_with("\nthread 'main' ")) << result.stderr_bytes;
  EXPECT_EQ(recorded_invocations(scratch.record()).size(), 0u);
}

const std::string seconds =
    "a number of seconds greater than 0, with at most three decimals, at most 1000000000";

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedVariable,
    testing::Values(
        RefusedValue{"TimeLimitWord", "HOOK_CHAIN_CLI_TIMEOUT", "soon", seconds},
        RefusedValue{"TimeLimitZero", "HOOK_CHAIN_CLI_TIMEOUT", "0.000", seconds},
        RefusedValue{"TimeLimitNegative", "HOOK_CHAIN_CLI_TIMEOUT", "-1", seconds},
        RefusedValue{"TimeLimitEmpty", "HOOK_CHAIN_CLI_TIMEOUT", "", seconds},
        RefusedValue{"TimeLimitFourDecimals", "HOOK_CHAIN_CLI_TIMEOUT", "1.2345", seconds},
        RefusedValue{"TimeLimitTooLarge", "HOOK_CHAIN_CLI_TIMEOUT", "1000000000.001", seconds},
        RefusedValue{"TraceWord", "HOOK_CHAIN_TRACE", "yes", "0 or 1"},
        RefusedValue{"TraceEmpty", "HOOK_CHAIN_TRACE", "", "0 or 1"},
        // A terminal must not obey what a variable holds.
        RefusedValue{"TimeLimitWithEscape", "HOOK_CHAIN_CLI_TIMEOUT", "\x1b[2J5", seconds,
                     "\\x1b[2J5"},
        RefusedValue{"TraceWithC1AndLineFeed", "HOOK_CHAIN_TRACE",
                     "\xc2\x9b"
                     "1\n",
                     "0 or 1", "\\u{9b}1\\n"}),
    [](const testing::TestParamInfo<RefusedValue>& info) { return info.param.label; });

}  // namespace
}  // namespace selftest::blackbox
