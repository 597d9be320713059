/*
 * Drives the run loop with small hand-made cases and checks what the reporter is told, what was
 * captured and how the run ended. Each test builds its cases with make and passes them to run,
 * which sets up the capture, fills a plan and returns plan, recorder and outcome together. The
 * tests then compare the recorded event lines or the results. Case bodies are plain functions
 * without arguments, so the one that measures concurrency reports through two global atomics.
 */
#include "harness/run/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/case_failure.h"
#include "harness/run/capture.h"
#include "io/descriptor.h"

namespace {

using harness::ResultKind;
using harness::TestCase;
using namespace std::chrono_literals;

// Records every event as one line, so a test can compare the whole sequence.
class RecordingReporter final : public harness::Reporter {
 public:
  void run_started(const harness::RunTally& tally) override {
    events.push_back("run " + std::to_string(tally.total) + " filtered " +
                     std::to_string(tally.filtered_out));
  }
  void case_started(const TestCase& test) override {
    events.push_back("start " + std::string(test.name));
  }
  void case_timeout(const TestCase& test) override {
    events.push_back("timeout " + std::string(test.name));
  }
  void case_finished(const harness::CaseResult& result, const harness::RunTally&) override {
    // Indexed by the numeric value of the kind, so the words must stand in the order of the values
    // of ResultKind.
    static constexpr const char* words[] = {"passed", "failed", "failed_with_message",
                                            "failed_time_limit", "ignored"};
    events.push_back("finish " + std::string(result.test->name) + " " +
                     words[static_cast<int>(result.kind)]);
    // The copy still points at its case, so it may be used only while the plan's cases exist.
    results.push_back(result);
  }
  // The exact sequences compared below stop at the last finish, so an "end" coming from run_cases
  // would fail them.
  void run_finished(const harness::RunTally&) override { events.push_back("end"); }

  std::vector<std::string> events;
  std::vector<harness::CaseResult> results;
};

// Bodies inside counting_body at this moment; it returns to zero by itself once they have all
// left.
std::atomic<int> running_now{0};
// Highest value of running_now seen so far. It only grows, so a test sets it to zero before its
// run.
std::atomic<int> most_running{0};

void passing_body() {}
void printing_body() {
  // The order matters: the capture test expects this line ahead of the standard error text, in one
  // string.
  std::cout << "to stdout " << 42 << '\n' << std::flush;
  std::cerr << "to stderr";
}
// Names the line just below, so the two must stay next to each other; the capture test looks for
// this number in the failure report.
constexpr int failing_body_line = __LINE__ + 1;
void failing_body() { harness::check(false, "the expectation text"); }
void equality_body() { harness::check_eq(1, 0, "codes differ"); }
// An exception that does not come from the harness's own checks must count as a failed case too.
void throwing_body() { throw std::runtime_error("plain exception"); }
void slow_body() { std::this_thread::sleep_for(300ms); }
void counting_body() {
  int now = ++running_now;
  int seen = most_running.load();
  // Raises the peak without a lock. A failed exchange reloads `seen`: with now 3 and seen 1, if
  // another thread has stored 2 meanwhile, the loop retries against 2 and stores 3. It ends early
  // once the peak is at least `now`.
  while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
  }
  // Keeps the body inside long enough for other workers to overlap with it.
  std::this_thread::sleep_for(20ms);
  --running_now;
}

TestCase make(std::string_view name, void (*entry)()) {
  TestCase test;
  test.name = name;
  test.source_file = "selftest/run_loop/run_loop_test.cpp";
  // The same position for every case, not that of the body; the line expected in a failure report
  // is that of the failing check instead.
  test.start_line = 1;
  test.start_column = 1;
  test.entry = entry;
  return test;
}

struct RunRecord {
  // Results point into the plan's cases; moving the record keeps the vector's storage.
  harness::RunPlan plan;
  RecordingReporter reporter;
  harness::RunOutcome outcome;
};

RunRecord run(std::vector<TestCase> cases, harness::RunLoopSettings settings = {},
              std::size_t workers = 1) {
  // Lives until this function returns, so the assertions a test makes afterwards run without it.
  harness::StandardStreamCapture capture;
  RunRecord result;
  // The cases must be in their final vector before the run, since the results will point at them.
  result.plan.cases = std::move(cases);
  result.plan.worker_count = workers;
  result.outcome = harness::run_cases(result.plan, settings, result.reporter);
  return result;
}

TEST(RunLoop, SerialRunReportsEachCaseBetweenItsStartAndTheNext) {
  RunRecord result =
      run({make("a", passing_body), make("b", failing_body), make("c", passing_body)});
  // With one worker the whole sequence is fixed. The failure of "b" does not keep "c" from
  // running, because failing fast was not asked for.
  EXPECT_EQ(result.reporter.events,
            (std::vector<std::string>{"run 3 filtered 0", "start a", "finish a passed", "start b",
                                      "finish b failed", "start c", "finish c passed"}));
  EXPECT_EQ(result.outcome.tally.passed, 2u);
  EXPECT_EQ(result.outcome.tally.failed, 1u);
  EXPECT_FALSE(result.outcome.stopped_early);
}

TEST(RunLoop, CapturesEachCaseOutputAndItsFailureReport) {
  RunRecord result = run({make("printer", printing_body), make("failer", failing_body)}, {}, 2);
  // Two workers may finish in either order, so results are told apart by name. Neither case may
  // show any of the other's output.
  for (const harness::CaseResult& each : result.reporter.results) {
    if (each.test->name == "printer") {
      EXPECT_EQ(each.captured, "to stdout 42\nto stderr");
    } else {
      // What stands between the parentheses is not compared; the location is looked for from the
      // closing one on.
      EXPECT_TRUE(each.captured.starts_with("\nthread 'failer' (")) << each.captured;
      // The report names the file with the platform's separator.
      std::string location = ") panicked at " +
                             io::with_native_separators("selftest/run_loop/run_loop_test.cpp") +
                             ":" + std::to_string(failing_body_line);
      EXPECT_NE(each.captured.find(location), std::string::npos) << each.captured;
      EXPECT_NE(each.captured.find(":\nthe expectation text\n"), std::string::npos);
    }
  }
}

TEST(RunLoop, FailuresCarryTheirMessagesInTheReport) {
  RunRecord result = run({make("equality", equality_body), make("thrower", throwing_body)});
  ASSERT_EQ(result.reporter.results.size(), 2u);
  // One worker keeps the results in the order of the cases, so index 0 is the equality failure and
  // index 1 the exception.
  EXPECT_NE(result.reporter.results[0].captured.find(
                "assertion `left == right` failed: codes differ\n  left: 1\n right: 0\n"),
            std::string::npos);
  EXPECT_NE(result.reporter.results[1].captured.find(":\nplain exception\n"), std::string::npos);
  EXPECT_EQ(result.reporter.results[1].kind, ResultKind::failed);
}

TEST(RunLoop, CaptureOffLeavesNothingCaptured) {
  harness::RunLoopSettings settings;
  settings.capture = false;
  testing::internal::CaptureStdout();
  RunRecord result = run({make("printer", passing_body)}, settings);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result.reporter.results.at(0).captured.empty());
}

TEST(RunLoop, IgnoredCasesAreReportedWithoutRunning) {
  // The body would fail if it ran, so a result of "ignored" also shows that it did not.
  TestCase ignored = make("skipped", failing_body);
  ignored.ignored = true;
  ignored.ignore_reason = "not today";
  harness::RunLoopSettings benchmarks_only;
  // With tests switched off, even a case that is not marked is reported as ignored.
  benchmarks_only.run_tests = false;

  RunRecord marked = run({ignored, make("b", passing_body)});
  // Index 2 leaves room for the run line and the start of the case before its finish.
  EXPECT_EQ(marked.reporter.events[2], "finish skipped ignored");
  EXPECT_EQ(marked.reporter.results[0].message, "not today");
  RunRecord not_run = run({make("b", failing_body)}, benchmarks_only);
  EXPECT_EQ(not_run.reporter.events[2], "finish b ignored");
}

TEST(RunLoop, NeverRunsMoreThanTheWorkerCount) {
  std::vector<TestCase> cases(12, make("counted", counting_body));
  // The peak is global and would otherwise keep a value from an earlier run in the same process.
  most_running = 0;
  RunRecord result = run(cases, {}, 3);
  EXPECT_EQ(result.outcome.tally.passed, 12u);
  EXPECT_LE(most_running.load(), 3);
  // Three is a strict upper bound, but the scheduler need not let all three workers overlap, so
  // two at once is enough to show that cases run in parallel.
  EXPECT_GE(most_running.load(), 2);
}

TEST(RunLoop, FailFastStopsHandingOutCases) {
  harness::RunLoopSettings settings;
  settings.fail_fast = true;
  RunRecord result = run({make("a", failing_body), make("b", passing_body)}, settings);
  EXPECT_TRUE(result.outcome.stopped_early);
  // "b" must not even be started, so no event names it.
  EXPECT_EQ(result.reporter.events,
            (std::vector<std::string>{"run 2 filtered 0", "start a", "finish a failed"}));
}

TEST(RunLoop, LongRunWarningOncePerCaseOnlyWithSeveralWorkers) {
  harness::RunLoopSettings settings;
  // The slow body sleeps 300 ms, six of these periods, so a warning repeated each period would be
  // counted more than once.
  settings.long_run_period = 50ms;
  RunRecord parallel = run({make("slow", slow_body), make("quick", passing_body)}, settings, 2);
  EXPECT_EQ(
      std::count(parallel.reporter.events.begin(), parallel.reporter.events.end(), "timeout slow"),
      1);
  EXPECT_EQ(
      std::count(parallel.reporter.events.begin(), parallel.reporter.events.end(), "timeout quick"),
      0);
  // With a single worker the same case exceeds the same period, yet no timeout event may appear.
  RunRecord serial = run({make("slow", slow_body)}, settings, 1);
  EXPECT_EQ(serial.reporter.events,
            (std::vector<std::string>{"run 1 filtered 0", "start slow", "finish slow passed"}));
}

TEST(RunLoop, EnsureTimeFailsCasesOverTheCriticalTime) {
  harness::RunLoopSettings settings;
  settings.time_options.emplace();
  settings.time_options->error_on_excess = true;
  // Both limits are zero, so a body that does nothing is already over them and the test needs no
  // sleep.
  settings.time_options->integration = {0ms, 0ms};
  RunRecord result = run({make("a", passing_body)}, settings);
  EXPECT_EQ(result.reporter.results.at(0).kind, ResultKind::failed_time_limit);
  ASSERT_TRUE(result.reporter.results.at(0).exec_time.has_value());
}

TEST(RunLoop, ShouldPanicCasesPassByFailing) {
  TestCase expects = make("expects", failing_body);
  expects.should_panic = harness::ShouldPanic::yes_with_message;
  // A part of the failure text is enough: "expectation" occurs within "the expectation text".
  expects.expected_message = "expectation";
  TestCase wrong_text = expects;
  wrong_text.expected_message = "other words";
  TestCase returns = make("returns", passing_body);
  returns.should_panic = harness::ShouldPanic::yes;
  RunRecord result = run({expects, wrong_text, returns});
  EXPECT_EQ(result.reporter.results[0].kind, ResultKind::passed);
  // The body did fail, but with a text that lacks the expected words, which is a failure with a
  // message of its own.
  EXPECT_EQ(result.reporter.results[1].kind, ResultKind::failed_with_message);
  EXPECT_EQ(result.reporter.results[2].kind, ResultKind::failed_with_message);
  // A body that returns normally fails a case that should panic, and the message says why.
  EXPECT_EQ(result.reporter.results[2].message, "test did not panic as expected");
}

}  // namespace
