/*
 * Feeds argument lists and made-up environments to parse_command_line and checks which of its four
 * outcomes comes back: settings, a help request, a refusal or a fatal error. The main test walks a
 * table in which many rows carry two faults at once, so that the message shows which check runs
 * first. Further tests cover time thresholds near the limits of the clock, the program name in the
 * help, and settings_or_exit, which turns an outcome into settings or the end of the process. The
 * parser gets its variables through a reader over a map, so the real environment plays no part in
 * these rows.
 */
#include "harness/cli/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness/cli/environment.h"
#include "harness/cli/help.h"
#include "harness/process_end.h"

namespace {

using namespace harness;

using Environment = std::map<std::string, std::string, std::less<>>;

// Turns a map into the reader that parse_command_line takes in place of the process environment.
EnvironmentReader reader_of(const Environment& environment) {
  // Captures a copy of the map, so the reader stays valid after the caller's map is gone; callers
  // pass temporaries.
  return [environment](std::string_view name) -> std::optional<std::string> {
    // The map's std::less<> comparator lets find take the string_view directly, without building a
    // std::string for the key.
    auto found = environment.find(name);
    // Unset must stay distinct from set but empty: an empty HARNESS_NOCAPTURE turns capture off,
    // while an unset one leaves it on.
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

// The variable that -X experimental depends on. Alone it enables nothing: --fail-fast without the
// switch is still refused under this environment.
const Environment allow = {{"HARNESS_ALLOW_EXPERIMENTAL", "1"}};

// Adds the bootstrap variable to a row's own variables, for rows that need both the switch and
// other settings.
Environment with_allow(Environment environment) {
  // merge takes its source by non-const reference and moves entries out of it, hence the named
  // copy-free temporary can't be the constant itself and a fresh copy is made. An entry already in
  // environment wins over the one from allow.
  environment.merge(Environment(allow));
  return environment;
}

// One value for each alternative of CommandLineOutcome. Refused stands for CommandLineError and
// fatal for FatalError; settings_or_exit ends with code 101 for both but words them differently.
enum class Expect { settings, help, refused, fatal };

// One row of the parser table. The fields are filled by position, so a new field belongs at the
// end, with a default, or else all rows have to change.
struct ParserCase {
  std::string label;
  std::vector<std::string> arguments;  // after the program path
  // The whole environment of the row: a variable that is not listed counts as unset, whatever the
  // real process has.
  Environment environment;
  Expect expect;
  // Compared in full, so quotes, spaces and the quoted value all matter. Rows that expect settings
  // or help leave it empty, and it is not looked at for them.
  std::string message;  // refused and fatal
  // Called just for rows that expect settings. The default does nothing, so the other rows can
  // leave it out without the risk of calling an empty std::function.
  std::function<void(const Settings&)> check = [](const Settings&) {};
};

// The rows together fix the order of the checks: grammar, help, unstable options, time variables,
// seed, the two ignored modes, thread count, colour, format. A row such as "--color=bad" with
// "--test-threads=0" holds two faults, and its message names the one found first. Moving a check
// in the parser changes which message such a row gets.
std::vector<ParserCase> parser_cases() {
  using Strings = std::vector<std::string>;
  // A std::string rather than a literal, so that the rows can put it after a literal with the +
  // operator.
  const std::string unstable_tail =
      " is only accepted when unstable options are enabled (-X experimental)";
  return {
      // The grammar.
      {"defaults",
       {},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         EXPECT_FALSE(s.list);
         EXPECT_TRUE(s.filters.empty());
         EXPECT_FALSE(s.exact);
         EXPECT_TRUE(s.skip.empty());
         EXPECT_EQ(s.ignored_mode, IgnoredMode::normal);
         // With neither --test nor --bench, tests run and benchmarks do not. The rows for --bench
         // further down show how the two flags change this.
         EXPECT_TRUE(s.run_tests);
         EXPECT_FALSE(s.run_benchmarks);
         EXPECT_FALSE(s.logfile);
         // Capture stays on while HARNESS_NOCAPTURE is unset. Once it is set, "0" is the value
         // that keeps capture; the rows with "" and "00" both turn it off.
         EXPECT_FALSE(s.capture_off);
         EXPECT_EQ(s.color, ColorMode::auto_detect);
         EXPECT_EQ(s.format, OutputFormat::pretty);
         EXPECT_FALSE(s.shuffle);
         EXPECT_FALSE(s.shuffle_seed);
         EXPECT_FALSE(s.test_threads);
         // Absent unless --report-time or --ensure-time is given. Without them the time variables
         // are not even read, so a malformed one does no harm.
         EXPECT_FALSE(s.time_options);
         EXPECT_FALSE(s.unstable_allowed);
       }},
      {"free arguments stand anywhere",
       {"a", "--exact", "b"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         // Filters keep their order, and a flag between them neither ends the list nor takes the
         // next argument as its value.
         EXPECT_EQ(s.filters, (Strings{"a", "b"}));
         EXPECT_TRUE(s.exact);
       }},
      {"empty and lone dash are filters",
       {"", "-"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         // Neither argument names an option, so both are kept as filters. An empty argument is not
         // dropped.
         EXPECT_EQ(s.filters, (Strings{"", "-"}));
       }},
      {"double dash ends the options",
       {"--list", "--", "--exact", "-q", "--"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         // Options before the double dash still count; those after it lose their meaning as
         // options.
         EXPECT_TRUE(s.list);
         EXPECT_FALSE(s.exact);
         EXPECT_EQ(s.format, OutputFormat::pretty);
         // Just the first "--" is consumed as the marker. The second one comes after it and so is
         // an ordinary filter.
         EXPECT_EQ(s.filters, (Strings{"--exact", "-q", "--"}));
       }},
      {"value after equals sign",
       {"--test-threads=4", "--logfile=a=b"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         EXPECT_EQ(s.test_threads, 4u);
         // The split is at the first equals sign: "--logfile=a=b" gives the name logfile and the
         // value "a=b".
         EXPECT_EQ(s.logfile, "a=b");
       }},
      {"value as next argument, even with a dash",
       {"--test-threads", "4", "--skip", "-x"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         EXPECT_EQ(s.test_threads, 4u);
         // An option that needs a value takes the next argument whatever it looks like. Read as an
         // option of its own, "-x" would be refused as an unknown letter.
         EXPECT_EQ(s.skip, (Strings{"-x"}));
         // Shows that the consumed values "4" and "-x" are not counted a second time as filters.
         EXPECT_TRUE(s.filters.empty());
       }},
      {"skip is repeatable",
       {"--skip", "a", "--skip=b"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         // Both spellings add to one list in the order given. Repeating --list or --quiet, by
         // contrast, is refused.
         EXPECT_EQ(s.skip, (Strings{"a", "b"}));
       }},
      {"letter run ending in a value option takes the rest",
       {"-qXexperimental"},
       allow,
       Expect::settings,
       "",
       [](const Settings& s) {
         // The letters are read from the left: q is a flag, so reading goes on; X takes a value,
         // so the rest, "experimental", is that value and not more letters.
         EXPECT_EQ(s.format, OutputFormat::terse);
         EXPECT_TRUE(s.unstable_allowed);
       }},
      {"letter run ending in a value option takes the next argument",
       {"-qX", "experimental"},
       allow,
       Expect::settings,
       "",
       [](const Settings& s) {
         // Nothing follows X within "-qX", so its value is the next argument.
         EXPECT_TRUE(s.unstable_allowed);
         // The argument used up as the value of X must not show up as a filter too.
         EXPECT_TRUE(s.filters.empty());
       }},
      {"letter run with help", {"-qh"}, {}, Expect::help, ""},
      {"unknown long option", {"--bogus"}, {}, Expect::refused, "Unrecognized option: 'bogus'"},
      {"unknown long option with value",
       {"--bogus=1"},
       {},
       Expect::refused,
       "Unrecognized option: 'bogus'"},
      {"long names match whole", {"--lis"}, {}, Expect::refused, "Unrecognized option: 'lis'"},
      {"unknown letter", {"-qz"}, {}, Expect::refused, "Unrecognized option: 'z'"},
      {"unknown letter outside ASCII",
       {"-\xc3\xa9"},
       {},
       Expect::refused,
       "Unrecognized option: '\xc3\xa9'"},
      {"letters have no long form",
       {"--X=experimental"},
       allow,
       Expect::refused,
       "Unrecognized option: 'X'"},
      {"missing long value",
       {"--logfile"},
       {},
       Expect::refused,
       "Argument to option 'logfile' missing"},
      {"missing letter value", {"-X"}, allow, Expect::refused, "Argument to option 'X' missing"},
      {"repeated option",
       {"--list", "--list"},
       {},
       Expect::refused,
       "Option 'list' given more than once"},
      {"repeated option under its other name",
       {"-q", "--quiet"},
       {},
       Expect::refused,
       "Option 'quiet' given more than once"},
      {"repeated help is refused, not helped",
       {"--help", "-h"},
       {},
       Expect::refused,
       "Option 'h' given more than once"},
      {"flag with a value",
       {"--list=yes"},
       {},
       Expect::refused,
       "Option 'list' does not take an argument"},
      {"flag with an empty value",
       {"--exact="},
       {},
       Expect::refused,
       "Option 'exact' does not take an argument"},

      // Help comes right after the grammar.
      {"help wins over a bad colour", {"--color", "Always", "--help"}, {}, Expect::help, ""},
      {"help wins over unstable refusals",
       {"--format=json", "--fail-fast", "-h", "-X", "foo"},
       {},
       Expect::help,
       ""},
      {"help wins over a bad time variable",
       {"--report-time", "-h"},
       {{"HARNESS_TIME_UNIT", "bad"}},
       Expect::help,
       ""},
      {"an unknown option wins over help",
       {"--help", "--bogus"},
       {},
       Expect::refused,
       "Unrecognized option: 'bogus'"},

      // The unstable-options switch.
      {"switch without the bootstrap variable",
       {"-X", "experimental"},
       {},
       Expect::refused,
       "the option `X` is not accepted by this build: it needs the environment variable "
       "HARNESS_ALLOW_EXPERIMENTAL to be set"},
      {"bootstrap refusal comes before the value check",
       {"-X", "foo"},
       {},
       Expect::refused,
       "the option `X` is not accepted by this build: it needs the environment variable "
       "HARNESS_ALLOW_EXPERIMENTAL to be set"},
      {"unknown switch value",
       {"-X", "foo"},
       allow,
       Expect::refused,
       "unrecognized unstable option value `foo`, only `experimental` is accepted"},
      {"switch value is case-sensitive",
       {"-XExperimental"},
       allow,
       Expect::refused,
       "unrecognized unstable option value `Experimental`, only `experimental` is accepted"},
      {"empty bootstrap value admits the switch",
       {"-X", "experimental"},
       {{"HARNESS_ALLOW_EXPERIMENTAL", ""}},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_TRUE(s.unstable_allowed); }},
      {"bootstrap variable alone allows nothing",
       {"--fail-fast"},
       allow,
       Expect::refused,
       "The \"fail-fast\" flag" + unstable_tail},

      // Unstable options without the switch: the first in a fixed order is refused.
      {"force-run-in-process",
       {"--shuffle", "--force-run-in-process"},
       {},
       Expect::refused,
       "The \"force-run-in-process\" flag" + unstable_tail},
      {"exclude-should-panic",
       {"--ensure-time", "--exclude-should-panic"},
       {},
       Expect::refused,
       "The \"exclude-should-panic\" flag" + unstable_tail},
      {"fail-fast",
       {"--shuffle-seed", "1", "--fail-fast"},
       {},
       Expect::refused,
       "The \"fail-fast\" flag" + unstable_tail},
      {"report-time",
       {"--ensure-time", "--report-time"},
       {},
       Expect::refused,
       "The \"report-time\" flag" + unstable_tail},
      {"ensure-time",
       {"--shuffle", "--ensure-time"},
       {},
       Expect::refused,
       "The \"ensure-time\" flag" + unstable_tail},
      {"shuffle",
       {"--shuffle-seed=1", "--shuffle"},
       {},
       Expect::refused,
       "The \"shuffle\" flag" + unstable_tail},
      {"shuffle-seed is an option",
       {"--shuffle-seed", "abc"},
       {},
       Expect::refused,
       "The \"shuffle-seed\" option" + unstable_tail},
      {"unstable flags with the switch",
       {"-X", "experimental", "--force-run-in-process", "--exclude-should-panic", "--fail-fast",
        "--shuffle"},
       allow,
       Expect::settings,
       "",
       [](const Settings& s) {
         // These flags take no value, and without the switch each of them is refused. The switch
         // alone is not enough either: the row also needs allow, which sets the variable that
         // admits -X.
         EXPECT_TRUE(s.force_run_in_process);
         EXPECT_TRUE(s.exclude_should_panic);
         EXPECT_TRUE(s.fail_fast);
         EXPECT_TRUE(s.shuffle);
       }},

      // Time thresholds.
      {"report-time uses the defaults",
       {"-Xexperimental", "--report-time"},
       allow,
       Expect::settings,
       "",
       [](const Settings& s) {
         // Stops this check before the lines below dereference time_options when it is absent.
         ASSERT_TRUE(s.time_options);
         // --report-time measures and shows times but does not make a slow test fail;
         // --ensure-time sets this to true.
         EXPECT_FALSE(s.time_options->error_on_excess);
         // The counts are in milliseconds, the unit in which the variables are written. No time
         // variable is set in this row, so these are the built-in values.
         EXPECT_EQ(s.time_options->unit.warn.count(), 50);
         EXPECT_EQ(s.time_options->unit.critical.count(), 100);
         EXPECT_EQ(s.time_options->integration.warn.count(), 500);
         EXPECT_EQ(s.time_options->integration.critical.count(), 1000);
         EXPECT_EQ(s.time_options->documentation.critical.count(), 1000);
         // The limits for cases of unknown kind are the loosest: 60000 ms is one minute and 120000
         // ms is two.
         EXPECT_EQ(s.time_options->unknown.warn.count(), 60000);
         EXPECT_EQ(s.time_options->unknown.critical.count(), 120000);
       }},
      {"ensure-time fails on excess and reads every variable",
       {"-Xexperimental", "--ensure-time"},
       with_allow({{"HARNESS_TIME_UNIT", "1,2"},
                   {"HARNESS_TIME_INTEGRATION", "+200,+300"},
                   {"HARNESS_TIME_DOCTEST", "7,7"}}),
       Expect::settings,
       "",
       [](const Settings& s) {
         // --ensure-time is enough to fill time_options; --report-time need not be given with it.
         ASSERT_TRUE(s.time_options);
         EXPECT_TRUE(s.time_options->error_on_excess);
         EXPECT_EQ(s.time_options->unit.warn.count(), 1);
         EXPECT_EQ(s.time_options->unit.critical.count(), 2);
         // Each part may carry a leading plus sign, so "+200,+300" reads as 200 and 300.
         EXPECT_EQ(s.time_options->integration.warn.count(), 200);
         EXPECT_EQ(s.time_options->integration.critical.count(), 300);
         // Equal limits are accepted, as in "7,7". Just a warn time above the critical one, such
         // as "300,200", is fatal.
         EXPECT_EQ(s.time_options->documentation.warn.count(), 7);
         EXPECT_EQ(s.time_options->documentation.critical.count(), 7);
       }},
      {"time variables are not read without timing",
       {},
       {{"HARNESS_TIME_UNIT", "bad"}},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_FALSE(s.time_options); }},
      {"time variable without a comma",
       {"-Xexperimental", "--report-time"},
       with_allow({{"HARNESS_TIME_INTEGRATION", "500"}}),
       Expect::fatal,
       "Duration variable HARNESS_TIME_INTEGRATION expected to have 2 numbers separated by "
       "comma, but got 500"},
      {"time variable split at its first comma",
       {"-Xexperimental", "--report-time"},
       with_allow({{"HARNESS_TIME_UNIT", "1,2,3"}}),
       Expect::fatal,
       "Duration value in variable HARNESS_TIME_UNIT is expected to be a number, but got 2,3"},
      {"time variable with a bad warn part",
       {"-Xexperimental", "--ensure-time"},
       with_allow({{"HARNESS_TIME_DOCTEST", "-1,5"}}),
       Expect::fatal,
       "Duration value in variable HARNESS_TIME_DOCTEST is expected to be a number, but got -1"},
      {"time variable with an empty part",
       {"-Xexperimental", "--ensure-time"},
       with_allow({{"HARNESS_TIME_DOCTEST", "5,"}}),
       Expect::fatal,
       "Duration value in variable HARNESS_TIME_DOCTEST is expected to be a number, but got "},
      {"warn above critical",
       {"-Xexperimental", "--report-time"},
       with_allow({{"HARNESS_TIME_INTEGRATION", "300,200"}}),
       Expect::fatal,
       "Test execution warn time should be less or equal to the critical time"},
      {"unit variable is read first",
       {"-Xexperimental", "--report-time"},
       with_allow({{"HARNESS_TIME_UNIT", "x,1"}, {"HARNESS_TIME_INTEGRATION", "1"}}),
       Expect::fatal,
       "Duration value in variable HARNESS_TIME_UNIT is expected to be a number, but got x"},
      {"time variables come before the seed and the format",
       {"-Xexperimental", "--report-time", "--shuffle-seed", "x", "--format", "xml"},
       with_allow({{"HARNESS_TIME_UNIT", "1"}}),
       Expect::fatal,
       "Duration variable HARNESS_TIME_UNIT expected to have 2 numbers separated by comma, but "
       "got 1"},

      // Shuffle and its seed.
      {"shuffle variable needs the switch",
       {},
       {{"HARNESS_SHUFFLE", "1"}},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_FALSE(s.shuffle); }},
      {"shuffle variable with the switch",
       {"-Xexperimental"},
       with_allow({{"HARNESS_SHUFFLE", ""}}),
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_TRUE(s.shuffle); }},
      {"shuffle variable of 0",
       {"-Xexperimental"},
       with_allow({{"HARNESS_SHUFFLE", "0"}}),
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_FALSE(s.shuffle); }},
      {"seed with a plus sign",
       {"-Xexperimental", "--shuffle-seed", "+5"},
       allow,
       Expect::settings,
       "",
       [](const Settings& s) {
         // The seed goes through the same kind of number parsing as the other counts, so "+5" is 5
         // while "-1" and "++1" are refused.
         EXPECT_EQ(s.shuffle_seed, 5u);
         // A seed does not set the shuffle flag. Code that decides whether to shuffle has to look
         // at both fields.
         EXPECT_FALSE(s.shuffle);
       }},
      {"largest seed",
       {"-Xexperimental", "--shuffle-seed=18446744073709551615"},
       allow,
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.shuffle_seed, 18446744073709551615u); }},
      {"seed too large",
       {"-Xexperimental", "--shuffle-seed=18446744073709551616"},
       allow,
       Expect::refused,
       "argument for --shuffle-seed must be a number (error: number too large to fit in target "
       "type)"},
      {"seed not a number",
       {"-Xexperimental", "--shuffle-seed", "abc"},
       allow,
       Expect::refused,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {"seed empty",
       {"-Xexperimental", "--shuffle-seed="},
       allow,
       Expect::refused,
       "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
       "string)"},
      {"seed lone plus",
       {"-Xexperimental", "--shuffle-seed=+"},
       allow,
       Expect::refused,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {"seed lone minus",
       {"-Xexperimental", "--shuffle-seed", "-"},
       allow,
       Expect::refused,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {"seed negative",
       {"-Xexperimental", "--shuffle-seed=-1"},
       allow,
       Expect::refused,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {"seed with two plus signs",
       {"-Xexperimental", "--shuffle-seed=++1"},
       allow,
       Expect::refused,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {"seed variable",
       {"-Xexperimental"},
       with_allow({{"HARNESS_SHUFFLE_SEED", "12"}}),
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.shuffle_seed, 12u); }},
      {"seed variable needs the switch",
       {},
       {{"HARNESS_SHUFFLE_SEED", "abc"}},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_FALSE(s.shuffle_seed); }},
      {"bad seed variable",
       {"-Xexperimental"},
       with_allow({{"HARNESS_SHUFFLE_SEED", "x1"}}),
       Expect::fatal,
       "HARNESS_SHUFFLE_SEED is `x1`, should be a number."},
      {"seed option wins over the variable",
       {"-Xexperimental", "--shuffle-seed=3"},
       with_allow({{"HARNESS_SHUFFLE_SEED", "x1"}}),
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.shuffle_seed, 3u); }},
      {"bad seed comes before mutual exclusion",
       {"-Xexperimental", "--shuffle-seed=x", "--ignored", "--include-ignored"},
       allow,
       Expect::refused,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},

      // Selection flags.
      {"plain flags",
       {"--list", "--exact", "--logfile", "log.txt", "--show-output"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         // None of these options needs the unstable switch, so the row runs with an empty
         // environment.
         EXPECT_TRUE(s.list);
         EXPECT_TRUE(s.exact);
         // The argument after --logfile becomes its value.
         EXPECT_EQ(s.logfile, "log.txt");
         EXPECT_TRUE(s.show_output);
       }},
      {"ignored",
       {"--ignored"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.ignored_mode, IgnoredMode::only); }},
      {"include-ignored",
       {"--include-ignored"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.ignored_mode, IgnoredMode::include); }},
      {"both ignored modes",
       {"--include-ignored", "--ignored", "--test-threads=0"},
       {},
       Expect::refused,
       "the options --include-ignored and --ignored are mutually exclusive"},
      {"bench alone",
       {"--bench"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         // --bench alone turns the tests off rather than adding benchmarks to them.
         EXPECT_FALSE(s.run_tests);
         EXPECT_TRUE(s.run_benchmarks);
       }},
      {"bench with test",
       {"--test", "--bench"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) {
         // Naming --test as well brings the tests back, so both kinds are selected.
         EXPECT_TRUE(s.run_tests);
         EXPECT_TRUE(s.run_benchmarks);
       }},

      // Capture.
      {"capture variable 0 keeps capture",
       {},
       {{"HARNESS_NOCAPTURE", "0"}},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_FALSE(s.capture_off); }},
      {"empty capture variable turns capture off",
       {},
       {{"HARNESS_NOCAPTURE", ""}},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_TRUE(s.capture_off); }},
      {"any other capture value turns capture off",
       {},
       {{"HARNESS_NOCAPTURE", "00"}},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_TRUE(s.capture_off); }},
      {"no-capture",
       {"--no-capture"},
       {{"HARNESS_NOCAPTURE", "0"}},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_TRUE(s.capture_off); }},
      {"hidden nocapture",
       {"--nocapture"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_TRUE(s.capture_off); }},
      {"both capture flags",
       {"--nocapture", "--no-capture"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_TRUE(s.capture_off); }},

      // Worker count.
      {"zero threads",
       {"--test-threads", "0"},
       {},
       Expect::refused,
       "argument for --test-threads must not be 0"},
      {"zero threads with a plus sign",
       {"--test-threads=+0"},
       {},
       Expect::refused,
       "argument for --test-threads must not be 0"},
      {"threads not a number",
       {"--test-threads", "x"},
       {},
       Expect::refused,
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {"threads empty",
       {"--test-threads="},
       {},
       Expect::refused,
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from "
       "empty string)"},
      {"threads too large",
       {"--test-threads=18446744073709551616"},
       {},
       Expect::refused,
       "argument for --test-threads must be a number > 0 (error: number too large to fit in "
       "target type)"},
      {"threads with a plus sign",
       {"--test-threads=+3"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.test_threads, 3u); }},
      {"threads come before the colour",
       {"--color=bad", "--test-threads=0"},
       {},
       Expect::refused,
       "argument for --test-threads must not be 0"},

      // Colour.
      {"colour always",
       {"--color", "always"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.color, ColorMode::always); }},
      {"colour never",
       {"--color=never"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.color, ColorMode::never); }},
      {"colour auto",
       {"--color=auto"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.color, ColorMode::auto_detect); }},
      {"colour is case-sensitive",
       {"--color", "Always"},
       {},
       Expect::refused,
       "argument for --color must be auto, always, or never (was Always)"},
      {"colour comes before the format",
       {"--format=xml", "--color="},
       {},
       Expect::refused,
       "argument for --color must be auto, always, or never (was )"},

      // Format.
      {"quiet gives terse",
       {"-q"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.format, OutputFormat::terse); }},
      {"an explicit format wins over quiet",
       {"-q", "--format=pretty"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.format, OutputFormat::pretty); }},
      {"terse",
       {"--format", "terse"},
       {},
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.format, OutputFormat::terse); }},
      {"json needs unstable options",
       {"--format=json"},
       allow,
       Expect::refused,
       "The \"json\" format" + unstable_tail},
      {"junit needs unstable options",
       {"--format", "junit"},
       {},
       Expect::refused,
       "The \"junit\" format" + unstable_tail},
      {"json with the switch",
       {"-X", "experimental", "--format=json"},
       allow,
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.format, OutputFormat::json); }},
      {"junit with the switch",
       {"--format=junit", "-Xexperimental"},
       allow,
       Expect::settings,
       "",
       [](const Settings& s) { EXPECT_EQ(s.format, OutputFormat::junit); }},
      {"unknown format",
       {"--format", "JSON"},
       {},
       Expect::refused,
       "argument for --format must be pretty, terse, json or junit (was JSON)"},
  };
}

// Runs all rows in one test. A failed expectation lets the remaining rows run, but a failed ASSERT
// in this body ends the whole test, so rows after it go unchecked until it passes.
TEST(ParseCommandLine, FollowsTheGrammarAndTheValidationOrder) {
  for (const ParserCase& row : parser_cases()) {
    // Adds the row's label to failures raised in this iteration, including those from inside the
    // check function.
    SCOPED_TRACE(row.label);
    // The first argument is the program path, not a filter or an option. The help branch below
    // relies on this exact name.
    std::vector<std::string> arguments = {"prog"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    CommandLineOutcome outcome = parse_command_line(arguments, reader_of(row.environment));
    switch (row.expect) {
      case Expect::settings:
        // get_if yields null for another outcome, so the wrong kind of result is reported instead
        // of throwing.
        if (const Settings* settings = std::get_if<Settings>(&outcome)) {
          // An ASSERT inside a check returns from that lambda alone, so the loop goes on with the
          // next row.
          row.check(*settings);
        } else {
          // Shows the text of a refusal, the likeliest surprise here. A help request or a fatal
          // error is shown by its index in the variant only.
          ADD_FAILURE() << "expected settings, got outcome " << outcome.index()
                        << (std::holds_alternative<CommandLineError>(outcome)
                                ? ": " + std::get<CommandLineError>(outcome).message
                                : "");
        }
        break;
      case Expect::help:
        // Must hold before std::get, which throws when the variant has another alternative.
        ASSERT_TRUE(std::holds_alternative<HelpRequested>(outcome));
        // Compares with help_text itself, so the wording is free to change without touching this
        // table; only the program name must match.
        EXPECT_EQ(std::get<HelpRequested>(outcome).text, help_text("prog"));
        break;
      case Expect::refused:
        ASSERT_TRUE(std::holds_alternative<CommandLineError>(outcome)) << outcome.index();
        EXPECT_EQ(std::get<CommandLineError>(outcome).message, row.message);
        break;
      case Expect::fatal:
        // A fault in a variable's value ends up here, while a fault in an argument gives a
        // CommandLineError. The same bad seed is thus refused when it comes from --shuffle-seed
        // and fatal when it comes from HARNESS_SHUFFLE_SEED.
        ASSERT_TRUE(std::holds_alternative<FatalError>(outcome)) << outcome.index();
        EXPECT_EQ(std::get<FatalError>(outcome).message, row.message);
        break;
    }
  }
}

// A threshold compares as the number of milliseconds it names, up to the largest the parser
// accepts, even past the largest count of nanoseconds the clock can measure.
TEST(TimeThresholds, CompareAsTheNumbersTheyName) {
  using std::chrono::nanoseconds;
  // With a 64-bit count this is 9223372036854775807 ns, that is 9223372036854 ms and a remainder
  // of 775807 ns. A threshold of 9223372036854 ms can therefore still be reached, while
  // 9223372036855 ms lies beyond any time the type can hold.
  constexpr nanoseconds longest = nanoseconds::max();
  struct Row {
    // The text of HARNESS_TIME_UNIT, as warn and critical milliseconds separated by a comma.
    std::string variable_value;
    nanoseconds time;
    // Whether the time reaches the warn limit. Reaching is inclusive: 20'000'000 ns is exactly 20
    // ms and counts.
    bool warns;
    // Whether the time reaches the critical limit; judged apart from the warn limit, as in "20,21"
    // at 20'999'999 ns, which warns but does not fail.
    bool fails;
  };
  // The large rows guard against conversion to nanoseconds or to a signed count. As a signed
  // 64-bit number 18446744073709551615 would become -1, and even a test of 20 ms would seem to
  // exceed it. The pair of rows at 9223372036854 ms differs by a single nanosecond, to pin the
  // exact boundary. With "0,0" a time of zero reaches both limits.
  const std::vector<Row> rows = {
      {"18446744073709551615,18446744073709551615", nanoseconds(20'000'000), false, false},
      {"18446744073709551615,18446744073709551615", longest, false, false},
      {"9223372036855,9223372036855", nanoseconds(20'000'000), false, false},
      {"9223372036855,9223372036855", longest, false, false},
      {"9223372036854,9223372036855", longest, true, false},
      {"9223372036854,9223372036854", nanoseconds(9'223'372'036'854'000'000), true, true},
      {"9223372036854,9223372036854", nanoseconds(9'223'372'036'853'999'999), false, false},
      {"20,9223372036854775807", nanoseconds(20'000'000), true, false},
      {"20,21", nanoseconds(20'999'999), true, false},
      {"0,0", nanoseconds(0), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variable_value + " against " + std::to_string(row.time.count()) + " ns");
    // Goes through the parser instead of building a threshold by hand, so reading the number and
    // comparing it are tested together.
    CommandLineOutcome outcome =
        parse_command_line({"prog", "-Xexperimental", "--ensure-time"},
                           reader_of(with_allow({{"HARNESS_TIME_UNIT", row.variable_value}})));
    // Points into outcome, which therefore has to live until the last use of settings and unit
    // below.
    const Settings* settings = std::get_if<Settings>(&outcome);
    ASSERT_NE(settings, nullptr);
    // time_options is present because --ensure-time was passed. The unit kind is the one that
    // HARNESS_TIME_UNIT sets.
    const TimeThreshold& unit = settings->time_options->threshold(CaseKind::unit);
    EXPECT_EQ(reaches(row.time, unit.warn), row.warns);
    EXPECT_EQ(reaches(row.time, unit.critical), row.fails);
  }
}

TEST(ParseCommandLine, HelpNamesTheProgramAsReceived) {
  // Returns the help text by value, since outcome ends with the call. If the arguments do not ask
  // for help, std::get throws and the test fails.
  auto help = [](const std::vector<std::string>& arguments) {
    CommandLineOutcome outcome = parse_command_line(arguments, reader_of({}));
    return std::get<HelpRequested>(outcome).text;
  };
  // The path is neither shortened to its file name nor quoted, even with a space in it.
  EXPECT_TRUE(help({"./some dir/hook_chain", "-h"})
                  .starts_with("Usage: ./some dir/hook_chain [OPTIONS] [FILTERS...]\n"));
  // Without any argument there is no help request, so the "..." form only shows through
  // help_text itself.
  EXPECT_TRUE(help_text("...").starts_with("Usage: ... [OPTIONS] [FILTERS...]\n"));
  // A list without even a program path is accepted and gives settings, so the parser must not
  // assume a first element.
  EXPECT_TRUE(std::holds_alternative<Settings>(parse_command_line({}, reader_of({}))));
}

// Each EXPECT_EXIT runs its call in a child process and checks the exit code and the text on
// standard error. Only the settings case returns, so it is called directly at the end.
TEST(SettingsOrExit, EndsTheProcessForEveryOutcomeButSettings) {
  // In this style the child starts the test program anew and runs just this test up to the
  // statement, rather than carrying on from a bare fork. GoogleTest restores its flags after the
  // test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child sends its standard output to standard error, where the death test can see it.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        settings_or_exit(HelpRequested{"help text\n"});
      },
      testing::ExitedWithCode(0), "help text\n");
  // The pattern is a regular expression, hence the escaped parentheses. The anchors at both ends
  // demand that the error line is all the child writes.
  EXPECT_EXIT(settings_or_exit(CommandLineError{"argument for --color must be auto, always, or "
                                                "never (was Always)"}),
              testing::ExitedWithCode(101),
              "^error: argument for --color must be auto, always, or never \\(was Always\\)\n$");
  // A fatal error takes the form of a panic report, with a location in three parts before the
  // message. The pattern leaves the thread's detail and the location open, and without a closing
  // anchor more text may follow.
  EXPECT_EXIT(settings_or_exit(FatalError{"HARNESS_SHUFFLE_SEED is `x`, should be a number."}),
              testing::ExitedWithCode(101),
              // Only what GoogleTest's simple regular expressions on Windows also read.
              "^\nthread 'main' \\(.+\\) panicked at .+:.+:.+:\n"
              "HARNESS_SHUFFLE_SEED is `x`, should be a number\\.\n");
  Settings settings;
  // Differs from the parser's default of false, so the check below shows that the given settings
  // come back and not a fresh set.
  settings.list = true;
  EXPECT_TRUE(settings_or_exit(settings).list);
}

}  // namespace
