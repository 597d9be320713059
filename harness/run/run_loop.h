// The run room (harness/run/) runs the cases: the loop on worker threads, the per-thread capture
// of their output, and the failure report a failing case leaves in it. It knows the events of
// harness/report/events.h but no format.
//
// The run loop: keeps at most the worker count of threads and of cases running, so that a thread is
// started per worker rather than per case. A worker names itself after each case it runs (the
// system is asked only when the name it keeps changes) and gives it a thread id of its own. Events
// go to the reporters one at a time, in the order the cases start and finish: a worker whose case
// has finished reports every finished case queued so far, with the output held so that all it wrote
// leaves in one write, and only then hands out the cases it started, so that each start is written
// before its case runs; no line waits for more cases to finish first. After quick cases (under 100
// us) the reporting worker runs the cases it started one after the other rather than waking a
// sleeping worker for each, as a single worker would; the calling thread, which looks every
// millisecond while more than one worker may run, hands a started case that waited 1 ms to an idle
// worker. Workers start one case each, the second waiting as long as a short case takes for the
// first case to end; once one has ended before the next worker would start, the rest start only
// when a case proves slower than a short one or has run 1 ms.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "harness/case_list.h"
#include "harness/cli/settings.h"
#include "harness/report/events.h"
#include "harness/test_case.h"

namespace harness {

struct RunPlan {
  // Selected cases in run order, with their ignored marks as the selection left them. Shared,
  // because a case abandoned by a stop may still read its entry after run_cases has returned.
  std::shared_ptr<const CaseList> cases;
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
  // Whether the tally keeps passing cases (and their output) for the end of the run; only
  // --show-output prints them there.
  bool keep_successes = true;
  // Present when timing is on (--report-time or --ensure-time).
  std::optional<TimeOptions> time_options;
  // How long a case may run before its long-run warning; shortened by tests.
  std::chrono::nanoseconds long_run_period = std::chrono::seconds(60);
};

RunLoopSettings run_loop_settings(const Settings& settings);

// Lets any thread stop a run at once (an interrupt): the loop hands out no more cases and
// reports nothing more, and run_cases returns with RunOutcome::interrupted set, leaving the cases
// in flight running as after a fail-fast stop. A request made before the run starts stops it
// before its first case.
class RunInterruption {
 public:
  void request();
  // How the loop in progress learns of a request: `wake` runs at once when one was made
  // already. An empty function detaches the loop.
  void on_request(std::function<void()> wake);

 private:
  std::mutex mutex_;
  bool requested_ = false;
  std::function<void()> wake_;
};

struct RunOutcome {
  RunTally tally;
  // Fail-fast stopped handing out cases; some worker threads may still be running and must
  // be abandoned by ending the process.
  bool stopped_early = false;
  // The run was interrupted; cases may still be running, as after a fail-fast stop.
  bool interrupted = false;
};

// Reports run_started and every case event; the caller reports run_finished (so that a
// fail-fast run can end the process right after it). A reporter's exception propagates, and so
// does the std::system_error of a worker thread that cannot be started for another reason than
// a lack of resources (when no thread can be had, the cases run on the calling thread); the
// cases still running are then abandoned as after a fail-fast stop.
RunOutcome run_cases(const RunPlan& plan, const RunLoopSettings& settings, Reporter& reporter,
                     RunInterruption* interruption = nullptr);

// Waits, at most `limit`, until every abandoned case has finished. Each case removes its own
// home and waits for its own child processes, so a process that ends after this leaves
// nothing behind unless a case hangs.
void wait_for_abandoned_cases(std::chrono::nanoseconds limit);

// Ends every wait_for_abandoned_cases, now and later, at once: a second interrupt asks for the
// end without the wait.
void stop_waiting_for_abandoned_cases();

}  // namespace harness
