/*
 * Runs small made-up cases through harness::run_cases and checks the events, results and tally
 * that come back. The helper run builds the plan, captures the standard streams and returns a
 * record of what the reporter was told. Case bodies are plain functions without arguments, so they
 * and the tests talk through globals: gates, counters and pointers that a test sets or resets
 * before its run. A run that stops early can leave bodies behind that still use those globals, so
 * such a test opens its gate and waits for them before its locals go away.
 */
#include "harness/run/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/case_failure.h"
#include "harness/run/capture.h"
#include "io/descriptor.h"

namespace {

using harness::ResultKind;
using harness::TestCase;
using namespace std::chrono_literals;

// A gate a case waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_signal;
  bool opened = false;
  // The flag stays set and is never lowered, so a case that reaches the gate after it was opened
  // passes straight through. Each use therefore needs a new Gate.
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    opened_signal.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate covers both a wake-up without a cause and a notification sent before the wait
    // began.
    opened_signal.wait(lock, [this] { return opened; });
  }
};
// Opened by the first long-run warning.
Gate* warned = nullptr;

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
    // Null outside the long-run test, where a warning is only recorded.
    if (warned != nullptr) warned->open();
  }
  void case_finished(const harness::CaseResult& result, const harness::RunTally&) override {
    // Indexed by the numeric value of ResultKind, so the words must stay in the order of its
    // enumerators; a new kind needs a word here as well.
    static constexpr const char* words[] = {"passed", "failed", "failed_with_message",
                                            "failed_time_limit", "ignored"};
    events.push_back("finish " + std::string(result.test->name) + " " +
                     words[static_cast<int>(result.kind)]);
    results.push_back(result);
  }
  // The tests compare whole event lists that hold no "end", so they also check that run_cases does
  // not call run_finished itself.
  void run_finished(const harness::RunTally&) override { events.push_back("end"); }

  std::vector<std::string> events;
  std::vector<harness::CaseResult> results;
};

// The number of bodies inside their counted stretch, and the highest such number since a test last
// reset it. running_now returns to zero by itself because each body undoes its own increment;
// most_running has to be reset before a run.
std::atomic<int> running_now{0};
std::atomic<int> most_running{0};

void passing_body() {}
void printing_body() {
  // Both streams are expected in one captured text, in the order written: "to stdout 42\nto
  // stderr".
  std::cout << "to stdout " << 42 << '\n' << std::flush;
  std::cerr << "to stderr";
}
// Holds the line of the check in failing_body, which the failure report must name. It counts one
// line down from itself, so nothing, not even a comment or blank line, may come between the two.
constexpr int failing_body_line = __LINE__ + 1;
void failing_body() { harness::check(false, "the expectation text"); }
void equality_body() { harness::check_eq(1, 0, "codes differ"); }
void throwing_body() { throw std::runtime_error("plain exception"); }
void slow_body() { std::this_thread::sleep_for(300ms); }
// Raises the high-water mark to the number of bodies running now, then lingers so that bodies on
// other workers can overlap with it.
void counting_body() {
  int now = ++running_now;
  int seen = most_running.load();
  // A failed exchange reloads seen, so the loop ends once the mark is at least now. With now 2 and
  // seen 1, if another thread has just stored 3, seen becomes 3 and the lower value is not
  // written.
  while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
  }
  std::this_thread::sleep_for(20ms);
  --running_now;
}

// Guards threads_seen while bodies on several workers insert into it. The test clears and reads
// the set without the lock, when no case is running.
std::mutex seen_mutex;
std::set<std::thread::id> threads_seen;
void recording_thread_body() {
  std::lock_guard lock(seen_mutex);
  threads_seen.insert(std::this_thread::get_id());
}

// Must point to a live Gate before a gated case starts, and until that case has passed it, even if
// the run has already returned.
Gate* gate = nullptr;
std::atomic<int> past_gate{0};
void gated_body() {
  gate->wait();
  ++past_gate;
}

// Set by the test to the same object it passes to run_cases, so that a case can ask for the
// interruption from inside the run.
harness::RunInterruption* interruption = nullptr;
void interrupting_body() { interruption->request(); }

std::atomic<int> bodies_run{0};
void counted_body() { ++bodies_run; }

// Fills in what the run needs for an ordinary case. Tests that want an ignored case or one
// expected to panic set those fields on the result.
TestCase make(std::string_view name, void (*entry)()) {
  TestCase test;
  test.name = name;
  test.source_file = "selftest/harness/run/run_loop_test.cpp";
  test.start_line = 1;
  test.start_column = 1;
  test.entry = entry;
  return test;
}

struct RunRecord {
  // Results point into the plan's cases, which moving the record keeps where they are.
  harness::RunPlan plan;
  RecordingReporter reporter;
  harness::RunOutcome outcome;
};

// Runs the cases to the end or to an early stop and returns everything a test compares. By default
// that is one worker, so cases start and finish in the order given, and no interruption.
RunRecord run(std::vector<TestCase> cases, harness::RunLoopSettings settings = {},
              std::size_t workers = 1, harness::RunInterruption* interrupter = nullptr) {
  harness::StandardStreamCapture capture;
  RunRecord result;
  // The list lives in the returned plan rather than in a local, because the recorded results keep
  // pointers to its cases.
  result.plan.cases = std::make_shared<const harness::CaseList>(std::move(cases));
  result.plan.worker_count = workers;
  result.outcome = harness::run_cases(result.plan, settings, result.reporter, interrupter);
  return result;
}

// The id a failure report shows, read from the case's captured output.
std::string reported_thread_id(const std::string& captured) {
  // For "\nthread 'failer' (12) panicked at " the first marker is at 15 and the second at 20, so
  // the text taken starts at 18 and is 2 long: "12". If either marker is missing the result is
  // empty, which the caller treats as a failure.
  std::size_t open = captured.find("' (");
  std::size_t close = captured.find(") panicked at ");
  if (open == std::string::npos || close == std::string::npos) return {};
  return captured.substr(open + 3, close - open - 3);
}

TEST(RunLoop, SerialRunReportsEachCaseBetweenItsStartAndTheNext) {
  RunRecord result =
      run({make("a", passing_body), make("b", failing_body), make("c", passing_body)});
  // A failing case does not end the run when fail_fast is off: c still starts after b has failed.
  EXPECT_EQ(result.reporter.events,
            (std::vector<std::string>{"run 3 filtered 0", "start a", "finish a passed", "start b",
                                      "finish b failed", "start c", "finish c passed"}));
  EXPECT_EQ(result.outcome.tally.passed, 2u);
  EXPECT_EQ(result.outcome.tally.failed, 1u);
  EXPECT_FALSE(result.outcome.stopped_early);
}

TEST(RunLoop, CapturesEachCaseOutputAndItsFailureReport) {
  RunRecord result = run({make("printer", printing_body), make("failer", failing_body)}, {}, 2);
  // With two workers either case may finish first, so results are told apart by name and not by
  // position.
  for (const harness::CaseResult& each : result.reporter.results) {
    if (each.test->name == "printer") {
      EXPECT_EQ(each.captured, "to stdout 42\nto stderr");
    } else {
      EXPECT_TRUE(each.captured.starts_with("\nthread 'failer' (")) << each.captured;
      // The report names the file with the platform's separator.
      std::string location = ") panicked at " +
                             io::with_native_separators("selftest/harness/run/run_loop_test.cpp") +
                             ":" + std::to_string(failing_body_line);
      EXPECT_NE(each.captured.find(location), std::string::npos) << each.captured;
      EXPECT_NE(each.captured.find(":\nthe expectation text\n"), std::string::npos);
    }
  }
}

TEST(RunLoop, FailuresCarryTheirMessagesInTheReport) {
  RunRecord result = run({make("equality", equality_body), make("thrower", throwing_body)});
  ASSERT_EQ(result.reporter.results.size(), 2u);
  // One worker keeps results in plan order, so index 0 is the equality case and index 1 the
  // thrower.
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
  // The body would fail if it ran, so a result of "ignored" shows that it was not called. The same
  // holds for the second run below, where the case itself is not marked but tests are switched
  // off.
  TestCase ignored = make("skipped", failing_body);
  ignored.ignored = true;
  ignored.ignore_reason = "not today";
  harness::RunLoopSettings benchmarks_only;
  benchmarks_only.run_tests = false;

  RunRecord marked = run({ignored, make("b", passing_body)});
  // Index 0 is the run line and index 1 the start line, so an ignored case is still announced
  // before it is finished.
  EXPECT_EQ(marked.reporter.events[2], "finish skipped ignored");
  EXPECT_EQ(marked.reporter.results[0].message, "not today");
  RunRecord not_run = run({make("b", failing_body)}, benchmarks_only);
  EXPECT_EQ(not_run.reporter.events[2], "finish b ignored");
}

TEST(RunLoop, NeverRunsMoreThanTheWorkerCount) {
  std::vector<TestCase> cases(12, make("counted", counting_body));
  // The mark is shared with other tests and would otherwise carry over their peak.
  most_running = 0;
  RunRecord result = run(cases, {}, 3);
  EXPECT_EQ(result.outcome.tally.passed, 12u);
  EXPECT_LE(most_running.load(), 3);
  // Asks for two at once and not three, since the system's scheduling may keep all three workers
  // from overlapping.
  EXPECT_GE(most_running.load(), 2);
}

// Quick cases run on one worker, as with one; once cases turn slow the other workers start, and
// run at once.
TEST(RunLoop, SlowCasesAfterQuickOnesStillRunOnSeveralWorkers) {
  std::vector<TestCase> cases(200, make("quick", passing_body));
  for (int slow = 0; slow < 9; ++slow) cases.push_back(make("counted", counting_body));
  most_running = 0;
  RunRecord result = run(cases, {}, 3);
  EXPECT_EQ(result.outcome.tally.passed, 209u);
  EXPECT_LE(most_running.load(), 3);
  EXPECT_GE(most_running.load(), 2);
}

// Cases shorter than the calling thread's look (1 ms) but longer than a wake still spread over
// the workers, even when the first case was quick enough to leave the others unstarted.
std::atomic<int> overlapping{0};
void half_millisecond_body() {
  int now = ++running_now;
  // Counts bodies that began while another was still running; one such overlap proves that a
  // second worker took part.
  if (now > 1) ++overlapping;
  // Spins instead of sleeping, because a sleep may last well beyond the 500 µs asked for and push
  // the case past the 1 ms this test must stay under.
  auto until = std::chrono::steady_clock::now() + 500us;
  while (std::chrono::steady_clock::now() < until) {
  }
  --running_now;
}

TEST(RunLoop, CasesOfHalfAMillisecondRunOnSeveralWorkers) {
  std::vector<TestCase> cases = {make("quick", passing_body)};
  for (int index = 0; index < 200; ++index) cases.push_back(make("half", half_millisecond_body));
  overlapping = 0;
  RunRecord result = run(cases, {}, 3);
  EXPECT_EQ(result.outcome.tally.passed, 201u);
  EXPECT_GT(overlapping.load(), 0);
}

// Records whether each case's start had been written out (released) when the case began: the
// start line must be out before the case can print or hang.
class ReleaseRecorder final : public harness::Reporter {
 public:
  // A name stays in unreleased from its start event until the next release_output. The mutex is
  // needed because the case bodies ask released from worker threads while the run reports events.
  void case_started(const TestCase& test) override {
    std::lock_guard lock(mutex);
    unreleased.push_back(std::string(test.name));
  }
  void case_finished(const harness::CaseResult&, const harness::RunTally&) override {
    std::lock_guard lock(mutex);
    ++finished;
  }
  void hold_output() override {
    std::lock_guard lock(mutex);
    ++holds;
  }
  // As slow as a write into a pipe that its reader empties late, so that a case handed out
  // before the write would run before its start is out.
  void release_output() override {
    // Sleeps before taking the lock, so that during the pretended write a body can still ask and
    // is told that its start is not out yet.
    std::this_thread::sleep_for(1ms);
    std::lock_guard lock(mutex);
    ++releases;
    unreleased.clear();
  }
  bool released(std::string_view name) {
    std::lock_guard lock(mutex);
    // Absence from the list is the answer, so a name that was never announced counts as released
    // too.
    return std::find(unreleased.begin(), unreleased.end(), name) == unreleased.end();
  }
  std::mutex mutex;
  std::vector<std::string> unreleased;
  int holds = 0;
  int releases = 0;
  int finished = 0;
};
ReleaseRecorder* release_recorder = nullptr;
std::atomic<int> started_unreleased{0};
// Slow enough for the cases to spread over the workers.
template <std::size_t number>
void checks_its_start_is_out() {
  // A body gets no argument and cannot learn its case's name, so each instantiation carries its
  // number and rebuilds the name from it.
  if (!release_recorder->released("case_" + std::to_string(number))) ++started_unreleased;
  std::this_thread::sleep_for(2ms);
}
// Yields one function per number, in order, so that element 7 is the body looking for "case_7".
template <std::size_t... numbers>
std::vector<void (*)()> start_checkers(std::index_sequence<numbers...>) {
  return {&checks_its_start_is_out<numbers>...};
}

TEST(RunLoop, EachStartIsWrittenOutBeforeItsCaseRuns) {
  for (std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    harness::StandardStreamCapture capture;
    ReleaseRecorder recorder;
    // The bodies dereference this pointer, so it has to be set before the run starts.
    release_recorder = &recorder;
    started_unreleased = 0;
    const std::vector<void (*)()> bodies = start_checkers(std::make_index_sequence<40>());
    std::vector<std::string> names;
    // The names must match what the bodies build from their numbers, and the loop below pairs both
    // by index.
    for (int index = 0; index < 40; ++index) names.push_back("case_" + std::to_string(index));
    std::vector<TestCase> cases;
    for (std::size_t index = 0; index < names.size(); ++index) {
      cases.push_back(make(names[index], bodies[index]));
    }
    harness::RunPlan plan;
    plan.cases = std::make_shared<const harness::CaseList>(std::move(cases));
    plan.worker_count = workers;
    harness::RunOutcome outcome = harness::run_cases(plan, {}, recorder);
    EXPECT_EQ(outcome.tally.passed, 40u);
    EXPECT_EQ(started_unreleased.load(), 0);
    EXPECT_EQ(recorder.finished, 40);
    // Every hold has to be followed by a release, or start lines would be left unwritten at the
    // end.
    EXPECT_EQ(recorder.holds, recorder.releases);
  }
}

TEST(RunLoop, RunsCasesOnNoMoreThreadsThanWorkersAndNeverOnTheCallingOne) {
  for (std::size_t workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    threads_seen.clear();
    RunRecord result =
        run(std::vector<TestCase>(12, make("where", recording_thread_body)), {}, workers);
    EXPECT_EQ(result.outcome.tally.passed, 12u);
    EXPECT_GE(threads_seen.size(), 1u);
    EXPECT_LE(threads_seen.size(), workers);
    // Holds for one worker too: even a serial run puts its cases on a thread other than the
    // caller's.
    EXPECT_EQ(threads_seen.count(std::this_thread::get_id()), 0u);
  }
}

TEST(RunLoop, EachFailingCaseShowsAThreadIdOfItsOwn) {
  for (std::size_t workers : {1u, 2u}) {
    RunRecord result = run(std::vector<TestCase>(6, make("failer", failing_body)), {}, workers);
    std::set<std::string> ids;
    for (const harness::CaseResult& each : result.reporter.results) {
      std::string id = reported_thread_id(each.captured);
      EXPECT_FALSE(id.empty()) << each.captured;
      EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
      ids.insert(id);
    }
    // Six ids even with one worker, where a single thread runs all the cases: the id shown belongs
    // to the case and not to the thread beneath it.
    EXPECT_EQ(ids.size(), 6u) << "with " << workers << " workers";
  }
}

TEST(RunLoop, KeepsSuccessesOnlyWhenAskedTo) {
  harness::RunLoopSettings settings;
  settings.keep_successes = false;
  EXPECT_TRUE(run({make("a", printing_body)}, settings).outcome.tally.successes.empty());
  settings.keep_successes = true;
  RunRecord kept = run({make("a", printing_body)}, settings);
  ASSERT_EQ(kept.outcome.tally.successes.size(), 1u);
  EXPECT_EQ(kept.outcome.tally.successes[0].captured, "to stdout 42\nto stderr");
}

TEST(RunLoop, InterruptionStopsStartingAndReportingCases) {
  // One expected run: how many workers, whether the request comes before the run or from case b,
  // and the exact events. In the first row b has started when it asks, so its start is reported
  // but its finish is not.
  struct Row {
    std::size_t workers;
    bool requested_before_the_run;
    std::vector<std::string> events;
  };
  const std::vector<Row> rows = {
      {1, false, {"run 3 filtered 0", "start a", "finish a passed", "start b"}},
      {2, false, {"run 3 filtered 0", "start a", "start b"}},
      {1, true, {"run 3 filtered 0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.workers << " workers, before: " << row.requested_before_the_run);
    harness::RunInterruption interrupter;
    interruption = &interrupter;
    if (row.requested_before_the_run) interrupter.request();
    // Only counted_body raises this. The first row expects 1, from a; the second expects 0, as a
    // is then the gated body; the third expects 0, as nothing starts.
    bodies_run = 0;
    std::vector<TestCase> cases = {make("a", counted_body), make("b", interrupting_body),
                                   make("c", counted_body)};
    // With two workers a could finish before or after b's request. Holding it at the gate until
    // the run has returned makes the event list the same every time.
    if (row.workers > 1) cases[0] = make("a", gated_body);
    Gate opened_after_the_run;
    gate = &opened_after_the_run;
    RunRecord result = run(cases, {}, row.workers, &interrupter);
    // Frees the body of a, then waits for it, because the gate and the interrupter are locals of
    // this iteration and must outlive the bodies that use them.
    opened_after_the_run.open();
    harness::wait_for_abandoned_cases(10s);
    EXPECT_TRUE(result.outcome.interrupted);
    // stopped_early is kept for a fail-fast stop; an interruption is reported apart from it.
    EXPECT_FALSE(result.outcome.stopped_early);
    EXPECT_EQ(result.reporter.events, row.events);
    // Case c never starts.
    EXPECT_EQ(bodies_run.load(), row.workers == 1 && !row.requested_before_the_run ? 1 : 0);
  }
}

TEST(RunLoop, FailFastAbandonsTheCasesStillRunning) {
  harness::RunLoopSettings settings;
  settings.fail_fast = true;
  Gate gate_of_b;
  gate = &gate_of_b;
  past_gate = 0;
  bodies_run = 0;
  // Case a waits at a gate that opens only after this call, so the call can return only if the run
  // does not wait for a once b has failed.
  RunRecord result =
      run({make("a", gated_body), make("b", failing_body), make("c", counted_body)}, settings, 2);
  EXPECT_TRUE(result.outcome.stopped_early);
  EXPECT_EQ(result.reporter.events, (std::vector<std::string>{"run 3 filtered 0", "start a",
                                                              "start b", "finish b failed"}));
  gate_of_b.open();
  harness::wait_for_abandoned_cases(10s);
  // An abandoned body is not killed: it runs on to its end, though its finish is not reported.
  EXPECT_EQ(past_gate.load(), 1);
  // a's worker is not reused for c.
  EXPECT_EQ(bodies_run.load(), 0);
}

// A reporter that cannot write, as a closed standard output makes it.
class FailingReporter final : public harness::Reporter {
 public:
  void case_finished(const harness::CaseResult&, const harness::RunTally&) override {
    throw std::runtime_error("write failed");
  }
};

TEST(RunLoop, AReportersErrorStopsTheRunAndPropagates) {
  for (std::size_t workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    bodies_run = 0;
    harness::StandardStreamCapture capture;
    harness::RunPlan plan;
    plan.cases = std::make_shared<const harness::CaseList>(
        std::vector<TestCase>(6, make("counted", counted_body)));
    plan.worker_count = workers;
    FailingReporter reporter;
    EXPECT_THROW(harness::run_cases(plan, {}, reporter), std::runtime_error);
    harness::wait_for_abandoned_cases(10s);
    // The first finished case makes the reporter throw, and no case is handed out after that. With
    // two workers a second body may already have begun, hence the limit of one per worker.
    EXPECT_LE(bodies_run.load(), static_cast<int>(workers));
  }
}

TEST(RunLoop, EnsureTimeNeverFailsOnThresholdsBeyondWhatTheClockCounts) {
  // A signed 64-bit count of nanoseconds ends at 9,223,372,036,854,775,807. The first threshold is
  // 9,223,372,036,855,000,000 ns, the first whole millisecond past that end; a conversion that
  // wrapped would give a negative limit and fail a quick case.
  for (std::chrono::milliseconds threshold :
       {std::chrono::milliseconds(9'223'372'036'855), std::chrono::milliseconds::max()}) {
    harness::RunLoopSettings settings;
    settings.time_options.emplace();
    settings.time_options->error_on_excess = true;
    settings.time_options->integration = {threshold, threshold};
    RunRecord result = run({make("a", passing_body)}, settings);
    EXPECT_EQ(result.reporter.results.at(0).kind, ResultKind::passed) << threshold.count();
  }
}

TEST(RunLoop, FailFastStopsHandingOutCases) {
  harness::RunLoopSettings settings;
  settings.fail_fast = true;
  RunRecord result = run({make("a", failing_body), make("b", passing_body)}, settings);
  EXPECT_TRUE(result.outcome.stopped_early);
  EXPECT_EQ(result.reporter.events,
            (std::vector<std::string>{"run 2 filtered 0", "start a", "finish a failed"}));
}

// Cannot return before case_timeout has opened the gate, so the slow case is sure to outlast the
// warning period however fast the machine is.
void runs_until_warned() { warned->wait(); }

TEST(RunLoop, LongRunWarningOncePerCaseOnlyWithSeveralWorkers) {
  harness::RunLoopSettings settings;
  // Long enough that a quick case is never late even on a machine that is busy.
  settings.long_run_period = 250ms;
  Gate warning_seen;
  warned = &warning_seen;
  RunRecord parallel =
      run({make("slow", runs_until_warned), make("quick", passing_body)}, settings, 2);
  // The gate is a local, so the reporter must not find it in a later run.
  warned = nullptr;
  EXPECT_EQ(
      std::count(parallel.reporter.events.begin(), parallel.reporter.events.end(), "timeout slow"),
      1);
  EXPECT_EQ(
      std::count(parallel.reporter.events.begin(), parallel.reporter.events.end(), "timeout quick"),
      0);
  // The 300 ms body lasts six of these periods, yet no timeout event is expected when there is
  // only one worker.
  settings.long_run_period = 50ms;
  RunRecord serial = run({make("slow", slow_body)}, settings, 1);
  EXPECT_EQ(serial.reporter.events,
            (std::vector<std::string>{"run 1 filtered 0", "start slow", "finish slow passed"}));
}

TEST(RunLoop, EnsureTimeFailsCasesOverTheCriticalTime) {
  harness::RunLoopSettings settings;
  settings.time_options.emplace();
  settings.time_options->error_on_excess = true;
  // With limits of zero, even an empty body counts as over the critical time, so the case fails
  // although its body succeeded.
  settings.time_options->integration = {0ms, 0ms};
  RunRecord result = run({make("a", passing_body)}, settings);
  EXPECT_EQ(result.reporter.results.at(0).kind, ResultKind::failed_time_limit);
  ASSERT_TRUE(result.reporter.results.at(0).exec_time.has_value());
}

TEST(RunLoop, ShouldPanicCasesPassByFailing) {
  TestCase expects = make("expects", failing_body);
  expects.should_panic = harness::ShouldPanic::yes_with_message;
  // Part of the failure text "the expectation text" is enough; the whole message need not be
  // given.
  expects.expected_message = "expectation";
  // Copies the body and the panic setting, so only the expected text differs and the failure can
  // come from nothing else.
  TestCase wrong_text = expects;
  wrong_text.expected_message = "other words";
  TestCase returns = make("returns", passing_body);
  returns.should_panic = harness::ShouldPanic::yes;
  RunRecord result = run({expects, wrong_text, returns});
  EXPECT_EQ(result.reporter.results[0].kind, ResultKind::passed);
  EXPECT_EQ(result.reporter.results[1].kind, ResultKind::failed_with_message);
  EXPECT_EQ(result.reporter.results[2].kind, ResultKind::failed_with_message);
  // A body that returns normally fails the case, and this message tells it apart from a panic with
  // the wrong text, which has the same kind.
  EXPECT_EQ(result.reporter.results[2].message, "test did not panic as expected");
}

}  // namespace
