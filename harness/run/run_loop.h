// The run room (harness/run/) runs the cases: the loop on worker threads, the per-thread capture
// of their output, and the failure report a failing case leaves in it. It knows the events of
// harness/report/events.h but no format.
//
// The run loop: starts each selected case on a worker thread of its own, named after the case,
// keeps at most the worker count running, and hands every event to the reporters on the
// calling (main) thread in the order it receives them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "harness/cli/settings.h"
#include "harness/report/events.h"
#include "harness/test_case.h"

namespace harness {

struct RunPlan {
  // Selected cases in run order, with their ignored marks as the selection left them.
  std::vector<TestCase> cases;
  std::size_t filtered_out = 0;
  std::optional<std::uint64_t> shuffle_seed;
  std::size_t worker_count = 1;
};

// The few settings the loop reads, taken from the run's Settings by run_loop_settings.
struct RunLoopSettings {
  // False with --bench: every case is reported ignored.
  bool run_tests = true;
  bool capture = true;
  bool fail_fast = false;
  // Present when timing is on (--report-time or --ensure-time).
  std::optional<TimeOptions> time_options;
  // How long a case may run before its long-run warning; shortened by tests.
  std::chrono::nanoseconds long_run_period = std::chrono::seconds(60);
};

RunLoopSettings run_loop_settings(const Settings& settings);

struct RunOutcome {
  RunTally tally;
  // Fail-fast stopped handing out cases; some worker threads may still be running and must
  // be abandoned by ending the process.
  bool stopped_early = false;
};

// Reports run_started and every case event; the caller reports run_finished (so that a
// fail-fast run can end the process right after it). A reporter's exception propagates, and so
// does the std::system_error of a worker thread that cannot be started for another reason than
// a lack of resources (then the case runs on the calling thread); the cases still running are
// then abandoned as after a fail-fast stop.
RunOutcome run_cases(const RunPlan& plan, const RunLoopSettings& settings, Reporter& reporter);

// Waits, at most `limit`, until every abandoned case has finished. Each case removes its own
// home and waits for its own child processes, so a process that ends after this leaves
// nothing behind unless a case hangs.
void wait_for_abandoned_cases(std::chrono::nanoseconds limit);

}  // namespace harness
