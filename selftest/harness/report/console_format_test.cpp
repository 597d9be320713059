// The pretty and terse console formats and the log file, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/report/console_text.h"
#include "harness/report/duration_text.h"
#include "harness/report/log_file.h"
#include "selftest/harness/report/report_script.h"
#include "selftest/harness/report/sample_cases.h"
#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"

namespace selftest::report {
namespace {

using namespace std::chrono_literals;
using harness::OutputFormat;

// Leaves the worker count at its default, with which the pretty format writes whole lines when
// cases finish. Tests that need the one-worker layout wrap the result in serial.
ScriptOptions console(OutputFormat format, harness::Settings settings = {}) {
  settings.format = format;
  return ScriptOptions{settings};
}

// Takes the options by value and returns the changed copy, as serial does, so that the helpers can
// be nested in either order around console.
ScriptOptions colored(ScriptOptions options) {
  options.colored = true;
  return options;
}

ScriptOptions serial(ScriptOptions options) {
  options.worker_count = 1;
  return options;
}

// Five results in a completion order unlike the name order: a failure with a message, a pass
// with output, a failure with its report, and two ignored cases.
void run_mixed(RunScript& script) {
  // The 1234ms are the duration of the whole run, shown as 1.23s, and the final 2 is the number of
  // cases filtered out before it.
  script.run_all(
      {failed_with_message(delta_message, std::string(after_success), std::string(delta_output)),
       passed(alpha_passes, std::string(alpha_output)),
       failed(beta_fails, std::string(beta_report)), ignored(gamma_ignored_reason),
       ignored(epsilon_ignored)},
      1234ms, 2);
}

// Blocks in completion order, names sorted, the note added to the output of a failure with a
// message without a line end of its own.
const std::string mixed_failures_section =
    "\nfailures:\n"
    "\n"
    "---- delta_message stdout ----\n"
    "delta output\n"
    "note: panicked after reporting success\n"
    "---- beta_fails stdout ----\n" +
    std::string(beta_report) +
    "\n"
    "\nfailures:\n"
    "    beta_fails\n"
    "    delta_message\n";

// Result lines follow the order of completion, while the names in the closing list are sorted. The
// output of the passing case does not appear, because show_output is off, and the reason of an
// ignored case follows the word on the same line.
TEST(PrettyFormat, MixedRunInCompletionOrder) {
  RunScript script(console(OutputFormat::pretty));
  run_mixed(script);
  EXPECT_EQ(script.text(),
            "\nrunning 5 tests\n"
            "test delta_message ... FAILED\n"
            "test alpha_passes ... ok\n"
            "test beta_fails ... FAILED\n"
            "test gamma_ignored_reason ... ignored, needs network\n"
            "test epsilon_ignored ... ignored\n" +
                mixed_failures_section +
                "\ntest result: FAILED. 1 passed; 2 failed; 2 ignored; 0 measured; 2 filtered out; "
                "finished in 1.23s\n\n");
}

TEST(PrettyFormat, ColoredTimedShowOutputRun) {
  RunScript script(colored(serial(console(OutputFormat::pretty, [] {
    harness::Settings settings = timing_settings();
    settings.show_output = true;
    return settings;
  }()))));
  // 100ms stays plain, 700ms is yellow and 1500ms is red. 500us is shown as 0.001s and the total
  // of 2805ms as 2.81s, since halves round up.
  script.run_all({timed(passed(alpha_passes, std::string(alpha_output)), 100ms),
                  timed(failed_on_time(zeta_slow), 1500ms), timed(passed(omega_quiet), 700ms),
                  timed(failed(beta_fails, std::string(beta_report)), 500us)},
                 2805ms);
  // Sections come as a pair: first the captured output, then the names. omega_quiet printed
  // nothing and so has a name but no block. A case over its time limit gets a section of its own,
  // here with no block under the first heading, yet it counts as failed in the result line:
  // beta_fails and zeta_slow make 2.
  EXPECT_EQ(script.text(),
            "\nrunning 4 tests\n"
            "test alpha_passes ... <green>ok</> <0.100s>\n"
            "test zeta_slow ... <red>FAILED (time limit exceeded)</><red> <1.500s></>\n"
            "test omega_quiet ... <green>ok</><yellow> <0.700s></>\n"
            "test beta_fails ... <red>FAILED</> <0.001s>\n"
            "\nsuccesses:\n"
            "\n"
            "---- alpha_passes stdout ----\n"
            "alpha says hi\n"
            "\n"
            "\nsuccesses:\n"
            "    alpha_passes\n"
            "    omega_quiet\n"
            "\nfailures:\n"
            "\n"
            "---- beta_fails stdout ----\n" +
                std::string(beta_report) +
                "\n"
                "\nfailures:\n"
                "    beta_fails\n"
                "\nfailures (time limit exceeded):\n"
                "\nfailures (time limit exceeded):\n"
                "    zeta_slow\n"
                "\ntest result: <red>FAILED</>. 2 passed; 2 failed; 0 ignored; 0 measured; 0 "
                "filtered out; finished in 2.81s\n\n");
}

// An ignored case does not spoil the green verdict, and without show_output the text printed by a
// passing case is dropped.
TEST(PrettyFormat, PassingRunIsGreenAndListsNoSection) {
  RunScript script(colored(console(OutputFormat::pretty)));
  script.run_all({passed(alpha_passes, std::string(alpha_output)), ignored(epsilon_ignored)}, 0ns);
  EXPECT_EQ(script.text(),
            "\nrunning 2 tests\n"
            "test alpha_passes ... <green>ok</>\n"
            "test epsilon_ignored ... <yellow>ignored</>\n"
            "\ntest result: <green>ok</>. 1 passed; 0 failed; 1 ignored; 0 measured; 0 filtered "
            "out; finished in 0.00s\n\n");
}

TEST(PrettyFormat, ZeroSelectedCases) {
  RunScript script(console(OutputFormat::pretty));
  // With nothing selected the run still counts as ok. The 7 filtered-out cases appear in the
  // result line but not in the number at the start.
  script.run_all({}, 0ns, 7);
  EXPECT_EQ(script.text(),
            "\nrunning 0 tests\n"
            "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 7 filtered out; "
            "finished in 0.00s\n\n");
}

// The singular is used for a total of 1, and the seed is named when there is one, so that a
// shuffled order can be repeated. The largest 64-bit value must be printed unsigned.
TEST(PrettyFormat, RunStartLine) {
  struct Row {
    std::size_t total;
    std::optional<std::uint64_t> seed;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{
           {1, {}, "\nrunning 1 test\n"},
           {7, {}, "\nrunning 7 tests\n"},
           {2, 18446744073709551615u, "\nrunning 2 tests (shuffle seed: 18446744073709551615)\n"},
       }) {
    // A new script for each row, since the text of a script accumulates.
    RunScript script(console(OutputFormat::pretty));
    script.start(row.total, 0, row.seed);
    EXPECT_EQ(script.text(), row.expected);
  }
}

// With one worker the head of the line is written when the case starts and the result completes it
// later. The text is therefore checked between the two calls, where the line is still open;
// writing the head at the end would pass a check of the final text alone.
TEST(PrettyFormat, SerialWritesTheHeadBeforeTheCaseRuns) {
  RunScript script(serial(console(OutputFormat::pretty)));
  script.start(2);
  script.case_started(alpha_passes);
  EXPECT_EQ(script.text(), "\nrunning 2 tests\ntest alpha_passes ... ");
  script.finish(passed(alpha_passes));
  script.case_started(beta_fails);
  EXPECT_EQ(script.text(), "\nrunning 2 tests\ntest alpha_passes ... ok\ntest beta_fails ... ");
  script.finish(failed(beta_fails, {}));
  EXPECT_EQ(script.text(),
            "\nrunning 2 tests\ntest alpha_passes ... ok\ntest beta_fails ... FAILED\n");
}

// With several workers, a start writes nothing: an open line could be cut in two by the result of
// another case. Each finish writes head and result together.
TEST(PrettyFormat, ParallelWritesWholeLinesInCompletionOrder) {
  RunScript script(console(OutputFormat::pretty));
  script.start(2);
  script.case_started(alpha_passes);
  script.case_started(beta_fails);
  EXPECT_EQ(script.text(), "\nrunning 2 tests\n");
  // The warning is a complete line of its own. It does not replace the result, so alpha_passes
  // appears again when it finishes.
  script.case_timeout(alpha_passes);
  script.finish(failed(beta_fails, {}));
  script.finish(passed(alpha_passes));
  EXPECT_EQ(script.text(),
            "\nrunning 2 tests\n"
            "test alpha_passes has been running for over 60 seconds\n"
            "test beta_fails ... FAILED\n"
            "test alpha_passes ... ok\n");
}

// An ignored case may be reported without having started, so finish has to write the missing head
// itself. The next case, which does start, must still get its head just once.
TEST(PrettyFormat, SerialCaseReportedWithoutStartStillGetsItsHead) {
  RunScript script(serial(console(OutputFormat::pretty)));
  script.start(2);
  script.finish(ignored(epsilon_ignored));
  script.case_started(alpha_passes);
  script.finish(passed(alpha_passes));
  EXPECT_EQ(script.text(),
            "\nrunning 2 tests\ntest epsilon_ignored ... ignored\ntest alpha_passes ... ok\n");
}

TEST(PrettyFormat, HeadNamesTheModeOfCasesNotIgnored) {
  using harness::ShouldPanic;
  struct Row {
    harness::TestCase test;
    bool ignored;
    std::string expected;
  };
  // One mode is shown at most, in a fixed order of preference: should panic comes before compile
  // fail, and compile fail before compile, as the rows with two marks show. An ignored case shows
  // none, even when it is marked as should panic.
  const std::vector<Row> rows = {
      {{.name = "plain"}, false, "test plain ... ok\n"},
      {{.name = "p", .should_panic = ShouldPanic::yes}, false, "test p - should panic ... ok\n"},
      {{.name = "m", .should_panic = ShouldPanic::yes_with_message, .expected_message = "boom"},
       false,
       "test m - should panic ... ok\n"},
      {{.name = "both", .should_panic = ShouldPanic::yes, .compile_fail = true},
       false,
       "test both - should panic ... ok\n"},
      {{.name = "cf", .compile_fail = true, .no_run = true},
       false,
       "test cf - compile fail ... ok\n"},
      {{.name = "nr", .no_run = true}, false, "test nr - compile ... ok\n"},
      {{.name = "ip", .ignored = true, .should_panic = ShouldPanic::yes},
       true,
       "test ip ... ignored\n"},
  };
  for (const Row& row : rows) {
    // One worker writes the head at the start and four write it at the finish. The mode must come
    // out the same along both paths.
    for (std::size_t workers : {1, 4}) {
      ScriptOptions options = console(OutputFormat::pretty);
      options.worker_count = workers;
      RunScript script(options);
      script.case_started(row.test);
      script.finish(row.ignored ? ignored(row.test) : passed(row.test));
      EXPECT_EQ(script.text(), row.expected) << "workers: " << workers;
    }
  }
}

TEST(PrettyFormat, TimeIsColoredByTheThresholdsOfTheCaseKind) {
  // The rows below keep references to these three cases, so the cases have to be named objects
  // that outlive the rows.
  const harness::TestCase unit{.name = "u", .kind = harness::CaseKind::unit};
  const harness::TestCase integration{.name = "i", .kind = harness::CaseKind::integration};
  const harness::TestCase unknown{.name = "k", .kind = harness::CaseKind::unknown};
  struct Row {
    const harness::TestCase& test;
    std::chrono::nanoseconds time;
    std::string time_text;
  };
  // A threshold belongs to the slower side: exactly 50ms is yellow for a unit case. The exact time
  // is compared, not the rounded text, so 49'999'999ns and 50ms both read 0.050s but differ in
  // colour, and 999'999'999ns reads 1.000s yet stays yellow. The limits in force are 50 and 100ms
  // for unit cases, 500 and 1000ms for integration cases, and 60 and 120s for the unknown kind.
  const std::vector<Row> rows = {
      {unit, 49'999'999ns, " <0.050s>"},
      {unit, 50ms, "<yellow> <0.050s></>"},
      {unit, 100ms, "<red> <0.100s></>"},
      {integration, 499ms, " <0.499s>"},
      {integration, 500ms, "<yellow> <0.500s></>"},
      {integration, 999'999'999ns, "<yellow> <1.000s></>"},
      {integration, 1000ms, "<red> <1.000s></>"},
      {unknown, 59s, " <59.000s>"},
      {unknown, 60s, "<yellow> <60.000s></>"},
      {unknown, 120s, "<red> <120.000s></>"},
  };
  for (const Row& row : rows) {
    RunScript script(colored(console(OutputFormat::pretty, timing_settings())));
    script.case_started(row.test);
    script.finish(timed(passed(row.test), row.time));
    EXPECT_EQ(script.text(),
              "test " + std::string(row.test.name) + " ... <green>ok</>" + row.time_text + "\n");
  }
}

TEST(PrettyFormat, CustomThresholdsApply) {
  harness::Settings settings = timing_settings();
  // The first value starts yellow and the second red, so 15ms falls between them. Under the limits
  // of the test above the same time would stay plain.
  settings.time_options->integration = {std::chrono::milliseconds(10),
                                        std::chrono::milliseconds(20)};
  RunScript script(colored(console(OutputFormat::pretty, settings)));
  script.finish(timed(passed(alpha_passes), 15ms));
  EXPECT_EQ(script.text(), "test alpha_passes ... <green>ok</><yellow> <0.015s></>\n");
}

TEST(PrettyFormat, ThresholdsBeyondWhatTheClockCountsNeverColourATime) {
  using std::chrono::milliseconds;
  // In signed 64-bit nanoseconds the largest whole number of milliseconds is 9'223'372'036'854, so
  // the first threshold is one step beyond it. A plain conversion to nanoseconds would overflow,
  // and with a negative result even 20ms would count as slow.
  for (milliseconds threshold : {milliseconds(9'223'372'036'855), milliseconds::max()}) {
    harness::Settings settings = timing_settings();
    settings.time_options->integration = {threshold, threshold};
    RunScript script(colored(console(OutputFormat::pretty, settings)));
    script.finish(timed(passed(alpha_passes), 20ms));
    EXPECT_EQ(script.text(), "test alpha_passes ... <green>ok</> <0.020s>\n");
  }
}

TEST(PrettyFormat, OutputIsDecodedLossily) {
  RunScript script(console(OutputFormat::pretty));
  // Three cases in one string. The byte FF can't occur in UTF-8 and becomes one replacement
  // character, EF BF BD. E2 82 is the beginning of a three-byte character that breaks off, and
  // both bytes together become one replacement. C3 A9 is a complete character and passes
  // unchanged.
  script.run_all({failed(beta_fails, "bad \xFF byte\xE2\x82 and \xC3\xA9\n")}, 0ns);
  EXPECT_NE(script.text().find("---- beta_fails stdout ----\n"
                               "bad \xEF\xBF\xBD byte\xEF\xBF\xBD and \xC3\xA9\n\n"),
            std::string::npos)
      << script.text();
}

TEST(PrettyFormat, SectionsWithoutOutputShowNamesOnly) {
  RunScript script(console(OutputFormat::pretty));
  // beta_fails finishes first but is listed second, because the names are sorted. With no captured
  // output the first heading is followed directly by the list of names.
  script.run_all({failed(beta_fails, {}), failed(alpha_passes, {})}, 0ns);
  EXPECT_NE(script.text().find("\nfailures:\n\nfailures:\n    alpha_passes\n    beta_fails\n\n"
                               "test result: FAILED."),
            std::string::npos)
      << script.text();
}

// The message alone is enough for a block: the note stands where the captured output would have
// been.
TEST(PrettyFormat, FailureWithMessageAndNoOutputShowsTheNote) {
  RunScript script(console(OutputFormat::pretty));
  script.run_all({failed_with_message(delta_message, std::string(after_success), {})}, 0ns);
  EXPECT_NE(script.text().find("\nfailures:\n\n---- delta_message stdout ----\n"
                               "note: panicked after reporting success\n\nfailures:\n"),
            std::string::npos)
      << script.text();
}

TEST(PrettyFormat, SingleIgnoredCaseWithReasonAddsItsNote) {
  const std::string note = "test: gamma_ignored_reason, ignore_message: needs network\n\n";
  struct Row {
    std::vector<harness::CaseResult> results;
    bool noted;
  };
  // The note needs both conditions, a single result and a reason. The second row lacks the reason,
  // and the third has one but holds two results.
  const std::vector<Row> rows = {
      {{ignored(gamma_ignored_reason)}, true},
      {{ignored(epsilon_ignored)}, false},
      {{ignored(gamma_ignored_reason), passed(alpha_passes)}, false},
  };
  for (const Row& row : rows) {
    RunScript script(console(OutputFormat::pretty));
    script.start(row.results.size());
    for (const harness::CaseResult& result : row.results) script.finish(result);
    script.end(0ns);
    const std::string& text = script.text();
    // The leading "s" is the end of "finished in 0.00s", so the match also proves that the note
    // comes directly after the result line and its empty line.
    bool ends_with_note = text.size() >= note.size() && text.ends_with("s\n\n" + note);
    EXPECT_EQ(ends_with_note, row.noted) << text;
    // Looks through the whole text, so a note in a wrong place is caught as well.
    EXPECT_EQ(text.find("ignore_message") != std::string::npos, row.noted) << text;
  }
}

TEST(TerseFormat, MixedRun) {
  RunScript script(colored(console(OutputFormat::terse)));
  run_mixed(script);
  // A failure takes a whole line. If progress characters are open before it, that line is first
  // closed with the number of finished cases: delta_message and alpha_passes make 2/5. The first
  // failure finds no open line, so no count precedes it.
  EXPECT_EQ(script.text(),
            "\nrunning 5 tests\n"
            "delta_message --- <red>FAILED</>\n"
            "<green>.</> 2/5\n"
            "beta_fails --- <red>FAILED</>\n"
            "<yellow>i</><yellow>i</>\n" +
                mixed_failures_section.substr(1) +
                "\ntest result: <red>FAILED</>. 1 passed; 2 failed; 2 ignored; 0 measured; 2 "
                "filtered out; finished in 1.23s\n\n");
}

// Starting a case writes nothing in this format. The seven dots get no count, and the line break
// that opens the result line is what ends them.
TEST(TerseFormat, SevenPassesStayOnOneLine) {
  RunScript script(console(OutputFormat::terse));
  script.start(7);
  for (int i = 0; i < 7; ++i) {
    script.case_started(alpha_passes);
    script.finish(passed(alpha_passes, "not shown"));
  }
  script.end(10ms);
  EXPECT_EQ(script.text(),
            "\nrunning 7 tests\n.......\ntest result: ok. 7 passed; 0 failed; 0 ignored; 0 "
            "measured; 0 filtered out; finished in 0.01s\n\n");
}

TEST(TerseFormat, ProgressMarkerEvery87Characters) {
  RunScript script(console(OutputFormat::terse));
  script.start(100);
  for (int i = 0; i < 100; ++i) script.finish(passed(alpha_passes));
  script.end(0ns);
  // The marker comes after the 87th character and ends the line. The remaining 100 - 87 = 13 dots
  // stay without a count, because the run ends before the line is full.
  EXPECT_EQ(script.text(), "\nrunning 100 tests\n" + std::string(87, '.') + " 87/100\n" +
                               std::string(13, '.') +
                               "\ntest result: ok. 100 passed; 0 failed; 0 ignored; 0 measured; "
                               "0 filtered out; finished in 0.00s\n\n");
}

// Two counters are at work. The opening failure counts as finished but adds no character to the
// line, so the line fills up at 87 characters when 88 cases are done and the marker reads 88/90.
// The next dot is the 89th result, and the last failure closes its short line with 89/90.
TEST(TerseFormat, ProgressCountsFailuresButTheLineDoesNot) {
  RunScript script(console(OutputFormat::terse));
  script.start(90);
  script.finish(failed(beta_fails, {}));
  for (int i = 0; i < 87; ++i) script.finish(ignored(epsilon_ignored));
  script.finish(passed(alpha_passes));
  script.finish(failed(beta_fails, {}));
  EXPECT_EQ(script.text(), "\nrunning 90 tests\nbeta_fails --- FAILED\n" + std::string(87, 'i') +
                               " 88/90\n. 89/90\nbeta_fails --- FAILED\n");
}

TEST(TerseFormat, TimeFailuresAreCountedButNotListed) {
  harness::Settings settings = timing_settings();
  RunScript script(console(OutputFormat::terse, settings));
  // The case over its time limit raises the failed count to 1, but the terse format prints neither
  // its name nor its output under the headings, which stay empty. Unlike the pretty format it has
  // no separate section for such cases and shows no times, although timing is on.
  script.run_all({timed(passed(alpha_passes), 2s), timed(failed_on_time(zeta_slow, "slow\n"), 3s)},
                 5s);
  EXPECT_EQ(script.text(),
            "\nrunning 2 tests\n"
            ". 1/2\n"
            "zeta_slow --- FAILED\n"
            "\nfailures:\n"
            "\nfailures:\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 5.00s\n\n");
}

TEST(TerseFormat, LongRunWarningAndShowOutput) {
  harness::Settings settings;
  settings.show_output = true;
  RunScript script(console(OutputFormat::terse, settings));
  script.start(2);
  script.case_started(alpha_passes);
  script.case_started(omega_quiet);
  // The warning arrives before the first progress character and so starts on a fresh line, with
  // the dots after it.
  script.case_timeout(omega_quiet);
  // The text has no line end of its own; the one that the block adds after the output completes
  // the line.
  script.finish(passed(alpha_passes, "hello"));
  script.finish(passed(omega_quiet));
  script.end(0ns);
  EXPECT_EQ(script.text(),
            "\nrunning 2 tests\n"
            "test omega_quiet has been running for over 60 seconds\n"
            "..\n"
            "successes:\n"
            "\n"
            "---- alpha_passes stdout ----\n"
            "hello\n"
            "\nsuccesses:\n"
            "    alpha_passes\n"
            "    omega_quiet\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
}

TEST(LogFile, OneLinePerFinishedCase) {
  ScriptOptions options{timing_settings()};
  // Replaces the console reporter with the one for the log, while the script drives it through the
  // same calls.
  options.factory = harness::make_log_reporter;
  RunScript script(options);
  script.start(6);
  // The start of the run, the start of a case, the warning and the end leave no trace in the log.
  // The six finished cases below give six lines.
  script.case_started(alpha_passes);
  script.case_timeout(alpha_passes);
  script.finish(timed(passed(alpha_passes, "out"), 532ms));
  script.finish(timed(failed(beta_fails, std::string(beta_report)), 1ms));
  script.finish(timed(failed_with_message(delta_message, std::string(after_success), {}), 2s));
  script.finish(timed(failed_on_time(zeta_slow), 1500ms));
  script.finish(timed(ignored(epsilon_ignored), 0ns));
  script.finish(timed(ignored(gamma_ignored_reason), 0ns));
  script.end(5s);
  // The result comes first, with its reason or message after a colon, then the name and the time.
  // Captured output and reports are left out, so one case stays one line.
  EXPECT_EQ(script.text(),
            "ok alpha_passes <0.532s>\n"
            "failed beta_fails <0.001s>\n"
            "failed: panicked after reporting success delta_message <2.000s>\n"
            "failed (time limit exceeded) zeta_slow <1.500s>\n"
            "ignored epsilon_ignored <0.000s>\n"
            "ignored: needs network gamma_ignored_reason <0.000s>\n");
}

TEST(LogFile, NoTimeWithoutTiming) {
  ScriptOptions options;
  // Colour is asked for on purpose: the expected lines contain no tags, so the log must stay plain
  // even then.
  options.colored = true;
  options.factory = harness::make_log_reporter;
  RunScript script(options);
  run_mixed(script);
  EXPECT_EQ(script.text(),
            "failed: panicked after reporting success delta_message\n"
            "ok alpha_passes\n"
            "failed beta_fails\n"
            "ignored: needs network gamma_ignored_reason\n"
            "ignored epsilon_ignored\n");
}

TEST(LogFile, ReplacesWhatTheFileHeld) {
  selftest::ScratchDirectory scratch("log_file_test.");
  const std::filesystem::path path = scratch.path() / "run.log";
  // Longer than the new content, so that opening the file without emptying it would leave a tail
  // of the old text and fail the comparison.
  selftest::write_file(path, "an older run's lines, longer than this one's\n");
  {
    // The inner scope destroys the log before the file is read back, so that nothing is left
    // waiting in a buffer.
    harness::LogFile log(selftest::utf8_text(path));
    log.sink().write("ok alpha_passes\n");
  }
  EXPECT_EQ(selftest::read_file(path), "ok alpha_passes\n");
}

TEST(LogFile, UnopenablePathIsAnIoErrorNamingIt) {
  selftest::ScratchDirectory scratch("log_file_test.");
  // The directory "missing" is not created, so the file inside it can't be opened.
  const std::string path = selftest::utf8_text(scratch.path() / "missing" / "run.log");
  try {
    harness::LogFile log(path);
    // Reached when the constructor did not throw. Without it the test would pass silently in that
    // case.
    FAIL() << "opened " << path;
  } catch (const io::IoError& error) {
    // Compares the end of the message alone, which leaves the description of the error before the
    // path free to vary.
    EXPECT_TRUE(std::string(error.what()).ends_with(" at path \"" + path + "\"")) << error.what();
  }
}

TEST(SecondsText, RoundsToTheNearestShownDecimal) {
  struct Row {
    std::chrono::nanoseconds duration;
    int decimals;
    std::string expected;
  };
  // Halves round up at the last shown digit, so 532'499'999ns and 532'500'000ns give different
  // texts, and 999'999'999ns carries over into 1.000. The row of 1'005ms guards against going
  // through a double: 1.005 has no exact binary form, lies slightly below, and would be printed as
  // 1.00. Long times stay in seconds, and a negative duration is shown as zero.
  const std::vector<Row> rows = {
      {0ns, 3, "0.000"},
      {532ms, 3, "0.532"},
      {532'499'999ns, 3, "0.532"},
      {532'500'000ns, 3, "0.533"},
      {999'999'999ns, 3, "1.000"},
      {0ns, 2, "0.00"},
      {4999999ns, 2, "0.00"},
      {5ms, 2, "0.01"},
      {1'005ms, 2, "1.01"},
      {3'600s, 2, "3600.00"},
      {-5s, 2, "0.00"},
  };
  for (const Row& row : rows) {
    // The nanoseconds are added to a failure message because the rounded text alone would not tell
    // which row it came from.
    EXPECT_EQ(harness::seconds_text(row.duration, row.decimals), row.expected)
        << row.duration.count() << " ns";
  }
}

}  // namespace
}  // namespace selftest::report
