// Exit statuses and streams of the program's command line and environment, a few rows of each
// kind: help and listing on stdout with status 0, refusals as one "error: " line on stderr with
// status 101, fatal stops as the main thread's failure report on stderr with status 101.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "selftest/blackbox/run_support.h"

namespace selftest::blackbox {
namespace {

// Builds the whole output expected from `--list`. One name "a" gives "a: test\n\n1 test, 0
// benchmarks\n", with the singular for exactly one; no names give just "0 tests, 0 benchmarks\n".
std::string listing(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + ": test\n";
  // The blank line parts the names from the count, so an empty listing starts directly with the
  // count.
  if (!names.empty()) text += "\n";
  std::string count = std::to_string(names.size());
  return text + count + (names.size() == 1 ? " test" : " tests") + ", 0 benchmarks\n";
}

// The report of a run that selects no case. "N.NN" stands where `normalized` puts its placeholder
// for the run time, so this text matches only output that went through `normalized`.
std::string empty_run(std::size_t filtered_out) {
  return "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; " +
         std::to_string(filtered_out) + " filtered out; finished in N.NNs\n\n";
}

// Holds the same path the test hands to `run_child`, so the help must name the program exactly as
// it was started.
const std::string usage_head = "Usage: " + real_program + " [OPTIONS] [FILTERS...]\n\nOptions:\n";

struct CommandLineRow {
  std::string label;
  std::vector<std::string> arguments;
  Variables variables;
  int status;
  std::string stdout_bytes;
  // Compared whole and without `normalized`, so a row can't expect text that varies between runs,
  // such as a thread id; fatal stops have their own test below for that reason.
  std::string stderr_bytes;
  // The stdout only has to start with `stdout_bytes` (for the long help text).
  bool stdout_is_prefix = false;
};

// Found by GoogleTest through the row's namespace; a failure then prints the label instead of the
// bytes of the struct.
void PrintTo(const CommandLineRow& row, std::ostream* out) { *out << row.label; }

// Several rows pin which rule wins when two apply: help beats a bad colour value, an unknown
// option beats help, and listing never looks at a bad worker count. Labels become test names, so
// they must be unique and made of letters, digits and underscores.
std::vector<CommandLineRow> rows() {
  // The names containing "hook_check", in the order the listing prints them. With `--exact` the
  // same filter selects none, as no name equals it.
  const std::vector<std::string> hook_check = {"hook_check_clears_idle_ready",
                                               "hook_check_drains_pending_message",
                                               "hook_check_no_messages_returns_empty"};
  return {
      {"help", {"--help"}, {}, 0, usage_head, "", true},
      {"short_help", {"-h"}, {}, 0, usage_head, "", true},
      {"help_wins_over_a_bad_colour", {"--color", "Always", "--help"}, {}, 0, usage_head, "", true},
      {"unknown_option_wins_over_help",
       {"--bogus", "--help"},
       {},
       101,
       "",
       "error: Unrecognized option: 'bogus'\n"},
      {"colour_with_capital_letter",
       {"--color", "Always"},
       {},
       101,
       "",
       "error: argument for --color must be auto, always, or never (was Always)\n"},
      {"zero_test_threads",
       {"--test-threads=0"},
       {},
       101,
       "",
       "error: argument for --test-threads must not be 0\n"},
      {"letter_test_threads",
       {"--test-threads", "x"},
       {},
       101,
       "",
       "error: argument for --test-threads must be a number > 0 (error: invalid digit found in "
       "string)\n"},
      {"ignored_and_include_ignored",
       {"--include-ignored", "--ignored"},
       {},
       101,
       "",
       "error: the options --include-ignored and --ignored are mutually exclusive\n"},
      {"list", {"--list"}, {}, 0, listing(case_names), ""},
      {"list_by_substring", {"--list", "hook_check"}, {}, 0, listing(hook_check), ""},
      {"list_exact_substring_selects_none",
       {"--list", "--exact", "hook_check"},
       {},
       0,
       listing({}),
       ""},
      {"list_skipping_every_name", {"--list", "--skip", "_"}, {}, 0, listing({}), ""},
      {"list_ignores_bad_worker_count",
       {"--list"},
       {{"HARNESS_TEST_THREADS", "0"}},
       0,
       listing(case_names),
       ""},
      {"run_skipping_every_name", {"--skip", "_"}, {}, 0, empty_run(7), ""},
      {"run_only_ignored", {"--ignored"}, {}, 0, empty_run(7), ""},
  };
}

class CommandLine : public testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLine, StatusAndStreams) {
  const CommandLineRow& row = GetParam();
  Scratch scratch;
  ChildOptions options = scratch.run_options(row.variables);
  options.arguments = row.arguments;
  ChildResult result = run_child(real_program, options);
  EXPECT_EQ(result.exit_status, row.status);
  if (row.stdout_is_prefix) {
    // The failure text shows the full output, as the expected prefix alone wouldn't tell where it
    // departs.
    EXPECT_TRUE(result.stdout_bytes.starts_with(row.stdout_bytes)) << result.stdout_bytes;
  } else {
    // The run time of an empty run is near zero but not always 0.00 on a loaded machine.
    EXPECT_EQ(normalized(result.stdout_bytes), row.stdout_bytes);
  }
  EXPECT_EQ(result.stderr_bytes, row.stderr_bytes);
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
}

// The "Rows/" prefix keeps this suite apart from the plain `TEST(CommandLine, ...)` below, which
// has a different fixture class; GoogleTest rejects two fixture classes within one suite.
INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<CommandLineRow>& info) {
                           return info.param.label;
                         });

// A bad worker-count variable stops the run before its first report line, with the main
// thread's failure report.
TEST(CommandLine, BadWorkerCountVariableIsAFatalStop) {
  for (std::string value : {"0", "abc", "-1", ""}) {
    SCOPED_TRACE(value);
    Scratch scratch;
    // No arguments, so this is a real run: with `--list` the same variable set to "0" is ignored.
    ChildOptions options = scratch.run_options({{"HARNESS_TEST_THREADS", value}});
    ChildResult result = run_child(real_program, options);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.stdout_bytes, "");
    std::string report = normalized(result.stderr_bytes);
    // The source position printed after "panicked at" falls between the two checked ends and is
    // left uncompared, so moving the failing line doesn't break the test.
    EXPECT_TRUE(report.starts_with("\nthread 'main' (ID) panicked at ")) << report;
    EXPECT_TRUE(report.ends_with(":\nHARNESS_TEST_THREADS is `" + value +
                                 "`, should be a positive integer.\n"
                                 "note: run with `HARNESS_BACKTRACE=1` environment variable to "
                                 "display a backtrace\n"))
        << report;
    EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace selftest::blackbox
