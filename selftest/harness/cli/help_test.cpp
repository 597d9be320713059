/*
 * Holds a complete hand-written copy of the help text for one program path and compares help_text
 * with it, first row by row and then as a whole. A second test checks that a hidden flag stays out
 * of the help. A change to the wording, the order of the options or the wrapping therefore needs
 * the same change in the copy. The path passed to help_text has to be the one in the copy's usage
 * line, since the comparison covers that line too.
 */
#include "harness/cli/help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace harness;

// Written out by hand from the layout rules: names and placeholder in the first 24 columns (or
// on a line of their own when longer), descriptions refilled to 54 columns below each other.
constexpr std::string_view expected_help =
    "Usage: target/hook_chain [OPTIONS] [FILTERS...]\n"
    "\n"
    "Options:\n"
    "        --include-ignored \n"
    "                        Run ignored and not ignored tests\n"
    "        --ignored       Run only ignored tests\n"
    "        --force-run-in-process \n"
    "                        Run tests in the harness's own process even when the\n"
    "                        program is built to abort rather than unwind on a\n"
    "                        failure\n"
    "        --exclude-should-panic \n"
    "                        Exclude tests marked as expected to fail\n"
    "        --test          Run tests and not benchmarks\n"
    "        --bench         Run benchmarks instead of tests\n"
    "        --list          List all tests and benchmarks\n"
    "        --fail-fast     Don't start new tests after the first failure\n"
    "    -h, --help          Display this message\n"
    "        --logfile PATH  Write logs to the specified file (deprecated)\n"
    "        --no-capture    don't capture stdout/stderr of each task, allow\n"
    "                        printing directly\n"
    "        --test-threads n_threads\n"
    "                        Number of threads used for running tests in parallel\n"
    "        --skip FILTER   Skip tests whose names contain FILTER (this flag can\n"
    "                        be used multiple times)\n"
    "    -q, --quiet         Display one character per test instead of one line.\n"
    "                        Alias to --format=terse\n"
    "        --exact         Exactly match filters rather than by substring\n"
    "        --color auto|always|never\n"
    "                        Configure coloring of output:\n"
    "                        auto = colorize if stdout is a tty and tests are run\n"
    "                        on serially (default);\n"
    "                        always = always colorize output;\n"
    "                        never = never colorize output;\n"
    "        --format pretty|terse|json|junit\n"
    "                        Configure formatting of output:\n"
    "                        pretty = Print verbose output;\n"
    "                        terse = Display one character per test;\n"
    "                        json = Output a json document;\n"
    "                        junit = Output a JUnit document\n"
    "        --show-output   Show captured stdout of successful tests\n"
    "    -X FEATURE          Enable unstable options. The one accepted value:\n"
    "                        experimental = allow the use of experimental features\n"
    "        --report-time   Show the execution time of each test.\n"
    "                        The colours of the times follow the thresholds in\n"
    "                        HARNESS_TIME_UNIT, HARNESS_TIME_INTEGRATION and\n"
    "                        HARNESS_TIME_DOCTEST, each given as WARN,CRITICAL in\n"
    "                        milliseconds (500,2000 means a warn time of 0.5\n"
    "                        seconds and a critical time of 2 seconds).\n"
    "                        Not available for the terse format.\n"
    "        --ensure-time   Treat a test that exceeds its critical time as failed.\n"
    "                        The thresholds come from the same variables, in the\n"
    "                        same WARN,CRITICAL form, as for --report-time.\n"
    "        --shuffle       Run tests in random order\n"
    "        --shuffle-seed SEED\n"
    "                        Run tests in random order; seed the random number\n"
    "                        generator with SEED\n"
    "\n"
    "\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `TestCase{.name = \"NAME\", .entry = FUNCTION}` - An ordinary test: FUNCTION\n"
    "        takes no arguments, and the test passes when it returns.\n"
    "    benchmark - The case table has no mark for benchmarks; they live in the\n"
    "        programs under bench/, so --bench finds none here.\n"
    "    `.should_panic = ShouldPanic::yes` - The test passes only if it fails. With\n"
    "        `ShouldPanic::yes_with_message` and `.expected_message = \"TEXT\"`, its\n"
    "        failure message must also contain TEXT.\n"
    "    `.ignored = true` - The test is skipped in normal runs; run it with\n"
    "        --ignored or --include-ignored.\n"
    "\n";

TEST(HelpText, MatchesTheLayoutRules) {
  std::string help = help_text("target/hook_chain");
  // Line by line first, so that a difference points at its row.
  std::istringstream actual_lines(help);
  // The braces keep this an object: with parentheses the line would be read as the declaration of
  // a function that takes a parameter named expected_help. The stream needs a std::string, so the
  // view is copied into one.
  std::istringstream expected_lines{std::string(expected_help)};
  std::string actual_line;
  std::string expected_line;
  int line_number = 0;
  // The expected rows drive the loop, so rows that help_text adds after the last of them go
  // unnoticed here. So does a missing final line feed, because std::getline yields the same row
  // for "a\n" and "a".
  while (std::getline(expected_lines, expected_line)) {
    ++line_number;
    // An assertion ends the test here, since with the help used up each remaining row would fail
    // the same way.
    ASSERT_TRUE(std::getline(actual_lines, actual_line)) << "help ends before line " << line_number;
    // An expectation lets the loop go on, so one run shows all rows that differ. A single inserted
    // row shifts the rest, though, so the first reported line is the one to look at.
    EXPECT_EQ(actual_line, expected_line) << "line " << line_number;
  }
  // Catches what the loop can't see: extra rows at the end and a difference in the final line
  // feed.
  EXPECT_EQ(help, expected_help);
}

TEST(HelpText, LeavesOutTheHiddenFlag) {
  // The documented --no-capture does not trip this search, because the hyphen after "no" breaks up
  // the letters of --nocapture. The program name x adds neither of the searched words to the text.
  EXPECT_EQ(help_text("x").find("--nocapture"), std::string::npos);
  // The search is case-sensitive, so the lower-case "(deprecated)" in the text for --logfile is
  // allowed.
  EXPECT_EQ(help_text("x").find("Deprecated"), std::string::npos);
}

}  // namespace
