/*
 * Holds the option table as one constant array, in the order the rows are shown. Small constexpr
 * helpers build each row, and two wrappers take a finished row, set one mark on it and hand it
 * back. The parser reads a row by its shape: an empty placeholder means that the option takes no
 * value, and the long name, or the letter when there is none, becomes the key under which its
 * occurrences are stored. Renaming a row therefore also means changing the lookups in options.cpp
 * that use the same string.
 */
#include "harness/cli/option_table.h"

#include <array>

namespace harness {
namespace {

constexpr OptionSpec flag(std::string_view long_name, std::string_view description) {
  return {'\0', long_name, "", description, false, false};
}

constexpr OptionSpec flag(char letter, std::string_view long_name, std::string_view description) {
  return {letter, long_name, "", description, false, false};
}

// The type of the first argument picks the overload: a string gives the long name, a char the
// letter. The placeholder must not be empty, or the parser would treat the row as a flag.
constexpr OptionSpec valued(std::string_view long_name, std::string_view placeholder,
                            std::string_view description) {
  return {'\0', long_name, placeholder, description, false, false};
}

constexpr OptionSpec valued(char letter, std::string_view placeholder,
                            std::string_view description) {
  return {letter, "", placeholder, description, false, false};
}

// Works on a copy, so the result can go straight into the constant array. Without this mark,
// record() in options.cpp refuses a second occurrence.
constexpr OptionSpec repeatable(OptionSpec option) {
  option.repeatable = true;
  return option;
}

// Neither the lookups nor record() in options.cpp test this mark, which is why a hidden option
// still parses.
constexpr OptionSpec hidden(OptionSpec option) {
  option.hidden = true;
  return option;
}

// The size has to follow the rows: one row too many fails to compile, while too large a size would
// leave nameless rows at the end.
constexpr std::array<OptionSpec, 24> options{{
    flag("include-ignored", "Run ignored and not ignored tests"),
    flag("ignored", "Run only ignored tests"),
    flag("force-run-in-process",
         "Run tests in the harness's own process even when the program is built to abort "
         "rather than unwind on a failure"),
    flag("exclude-should-panic", "Exclude tests marked as expected to fail"),
    flag("test", "Run tests and not benchmarks"),
    flag("bench", "Run benchmarks instead of tests"),
    flag("list", "List all tests and benchmarks"),
    flag("fail-fast", "Don't start new tests after the first failure"),
    flag('h', "help", "Display this message"),
    valued("logfile", "PATH", "Write logs to the specified file (deprecated)"),
    flag("no-capture", "don't capture stdout/stderr of each task, allow printing directly"),
    valued("test-threads", "n_threads", "Number of threads used for running tests in parallel"),
    repeatable(
        valued("skip", "FILTER",
               "Skip tests whose names contain FILTER (this flag can be used multiple times)")),
    flag('q', "quiet",
         "Display one character per test instead of one line. Alias to --format=terse"),
    flag("exact", "Exactly match filters rather than by substring"),
    valued("color", "auto|always|never",
           "Configure coloring of output:\n"
           "    auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
           "    always = always colorize output;\n"
           "    never  = never colorize output;\n"),
    valued("format", "pretty|terse|json|junit",
           "Configure formatting of output:\n"
           "    pretty = Print verbose output;\n"
           "    terse  = Display one character per test;\n"
           "    json   = Output a json document;\n"
           "    junit  = Output a JUnit document\n"),
    flag("show-output", "Show captured stdout of successful tests"),
    valued('X', "FEATURE",
           "Enable unstable options. The one accepted value:\n"
           "    experimental = allow the use of experimental features\n"),
    flag("report-time",
         "Show the execution time of each test.\n"
         "The colours of the times follow the thresholds in HARNESS_TIME_UNIT, "
         "HARNESS_TIME_INTEGRATION and HARNESS_TIME_DOCTEST, each given as WARN,CRITICAL in "
         "milliseconds (500,2000 means a warn time of 0.5 seconds and a critical time of 2 "
         "seconds).\n"
         "Not available for the terse format."),
    flag("ensure-time",
         "Treat a test that exceeds its critical time as failed.\n"
         "The thresholds come from the same variables, in the same WARN,CRITICAL form, as for "
         "--report-time."),
    flag("shuffle", "Run tests in random order"),
    valued("shuffle-seed", "SEED",
           "Run tests in random order; seed the random number generator with SEED"),
    hidden(flag("nocapture", "Deprecated, use `--no-capture`")),
}};

}  // namespace

// The array has static storage duration, so the span and the row pointers that the parser takes
// from it stay valid.
std::span<const OptionSpec> option_table() { return options; }

}  // namespace harness
