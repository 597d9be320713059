#include "harness/run/run_loop.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "harness/case_failure.h"
#include "harness/run/capture.h"
#include "harness/run/failure_report.h"
#include "harness/run/thread.h"
#include "io/descriptor.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// What a finished body left behind, before the case's expectations turn it into a result.
struct BodyOutcome {
  // The failure message when the body failed.
  std::optional<std::string> failure_message;
};

void report_failure(const TestCase& test, std::string_view message, std::string_view file,
                    std::uint32_t line, std::uint32_t column) {
  std::string report = failure_report(test.name, file, line, column, message);
  if (std::string* buffer = thread_capture()) {
    buffer->append(report);
  } else {
    io::write_fully(io::standard_error, report);
  }
}

BodyOutcome run_body(const TestCase& test) {
  try {
    test.entry();
    return {};
  } catch (const CaseFailure& failure) {
    const std::source_location& where = failure.location();
    report_failure(test, failure.message(), where.file_name(), where.line(), where.column());
    return {failure.message()};
  } catch (const std::exception& error) {
    report_failure(test, error.what(), test.source_file, test.start_line, test.start_column);
    return {error.what()};
  } catch (...) {
    constexpr std::string_view message = "case failed with an exception of unknown type";
    report_failure(test, message, test.source_file, test.start_line, test.start_column);
    return {std::string(message)};
  }
}

CaseResult judge(const TestCase& test, const BodyOutcome& body) {
  CaseResult result;
  result.test = &test;
  switch (test.should_panic) {
    case ShouldPanic::no:
      result.kind = body.failure_message ? ResultKind::failed : ResultKind::passed;
      break;
    case ShouldPanic::yes:
      if (body.failure_message) {
        result.kind = ResultKind::passed;
      } else {
        result.kind = ResultKind::failed_with_message;
        result.message = "test did not panic as expected";
      }
      break;
    case ShouldPanic::yes_with_message:
      if (!body.failure_message) {
        result.kind = ResultKind::failed_with_message;
        result.message = "test did not panic as expected";
      } else if (body.failure_message->find(test.expected_message) != std::string::npos) {
        result.kind = ResultKind::passed;
      } else {
        result.kind = ResultKind::failed_with_message;
        result.message = "panic did not contain expected string\n      panic message: " +
                         debug_form(*body.failure_message) +
                         ",\n expected substring: " + debug_form(test.expected_message);
      }
      break;
  }
  return result;
}

CaseResult run_case(const TestCase& test, const RunLoopSettings& settings) {
  name_current_thread(test.name);
  take_new_thread_id();
  std::string captured;
  bool capture = settings.capture;
  set_thread_capture(capture ? &captured : nullptr);
  Clock::time_point start = Clock::now();
  BodyOutcome body = run_body(test);
  Clock::duration elapsed = Clock::now() - start;
  set_thread_capture(nullptr);

  CaseResult result = judge(test, body);
  if (settings.time_options) {
    result.exec_time = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    const TimeThreshold& threshold = settings.time_options->threshold(test.kind);
    if (settings.time_options->error_on_excess && result.kind == ResultKind::passed &&
        reaches(*result.exec_time, threshold.critical)) {
      result.kind = ResultKind::failed_time_limit;
    }
  }
  if (capture) result.captured = std::move(captured);
  return result;
}

CaseResult ignored_result(const TestCase& test) {
  CaseResult result;
  result.test = &test;
  result.kind = ResultKind::ignored;
  if (test.ignore_reason) result.message = std::string(*test.ignore_reason);
  return result;
}

bool is_failure(ResultKind kind) {
  return kind == ResultKind::failed || kind == ResultKind::failed_with_message ||
         kind == ResultKind::failed_time_limit;
}

// Worker threads that have not finished yet, across every run of the process.
struct ActiveWorkers {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t count = 0;
  // A second interrupt: whoever sent it does not want to wait for the cases.
  bool hurried = false;
};

ActiveWorkers& active_workers() {
  static ActiveWorkers workers;
  return workers;
}

void worker_started() {
  std::lock_guard lock(active_workers().mutex);
  ++active_workers().count;
}

void worker_finished() {
  ActiveWorkers& workers = active_workers();
  std::lock_guard lock(workers.mutex);
  if (--workers.count == 0) workers.idle.notify_all();
}

struct Running {
  std::size_t index;
  Clock::time_point deadline;
  bool warned = false;
};

// What the loop and its workers share. Workers hold it by shared_ptr: a worker abandoned by a
// stop outlives run_cases and must still find the memory it touches.
struct RunState {
  RunState(const RunPlan& plan, const RunLoopSettings& loop_settings, Reporter& run_reporter)
      : cases(plan.cases),
        settings(loop_settings),
        worker_count(plan.worker_count == 0 ? 1 : plan.worker_count),
        reporter(&run_reporter) {}

  const std::shared_ptr<const std::vector<TestCase>> cases;
  const RunLoopSettings settings;
  const std::size_t worker_count;

  std::mutex mutex;
  // Signalled when the last worker leaves and when the run stops.
  std::condition_variable changed;
  // Everything below is guarded by `mutex`, and the reporter is only called under it.
  Reporter* reporter;
  RunTally tally;
  // The next case to start, in run order.
  std::size_t next = 0;
  // Started cases that have not finished yet.
  std::vector<Running> running;
  // Threads of this run (the calling one too, when it runs cases) that may still take a case.
  std::size_t workers = 0;
  // Set by fail-fast, a reporter's error or an interrupt: nothing more starts or is reported.
  bool stopped = false;
  bool interrupted = false;
  std::exception_ptr error;
};

// A reporter's exception ends the run as a fail-fast stop would, and run_cases rethrows it.
void stop_with_error(RunState& run) {
  run.error = std::current_exception();
  run.stopped = true;
}

void finish(RunState& run, const CaseResult& result) {
  run.tally.add(result);
  run.reporter->case_finished(result, run.tally);
  if (run.settings.fail_fast && is_failure(result.kind)) run.stopped = true;
}

// Starts cases in run order while a worker is free, reporting ignored ones as finished on the
// way, and returns the first one that must run; its caller runs it. Called under the lock.
std::optional<std::size_t> start_next(RunState& run) {
  const std::vector<TestCase>& cases = *run.cases;
  while (!run.stopped && run.next < cases.size() && run.running.size() < run.worker_count) {
    std::size_t index = run.next++;
    run.reporter->case_started(cases[index]);
    if (cases[index].ignored || !run.settings.run_tests) {
      finish(run, ignored_result(cases[index]));
      continue;
    }
    run.running.push_back({index, Clock::now() + run.settings.long_run_period});
    return index;
  }
  return std::nullopt;
}

// Runs cases until none is left for this thread, then leaves the run. A case that finishes after
// the run stopped is not reported, and its thread takes no other.
void work(RunState& run, std::size_t first) {
  std::optional<std::size_t> index = first;
  while (index) {
    CaseResult result = run_case((*run.cases)[*index], run.settings);
    std::lock_guard lock(run.mutex);
    if (!run.stopped) {
      std::erase_if(run.running, [index](const Running& entry) { return entry.index == *index; });
      try {
        finish(run, result);
        index = start_next(run);
      } catch (...) {
        stop_with_error(run);
        index.reset();
      }
    } else {
      index.reset();
    }
    if (!index && (--run.workers == 0 || run.stopped)) run.changed.notify_all();
  }
}

// Warns once about each case that has run past its deadline. Called under the lock.
void warn_long_runs(RunState& run) {
  Clock::time_point now = Clock::now();
  try {
    for (Running& entry : run.running) {
      if (!entry.warned && entry.deadline <= now) {
        entry.warned = true;
        run.reporter->case_timeout((*run.cases)[entry.index]);
      }
    }
  } catch (...) {
    stop_with_error(run);
  }
}

Clock::time_point next_warning(const RunState& run) {
  // With every running case warned, the next case to start cannot be due before a period from
  // now.
  Clock::time_point earliest = Clock::now() + run.settings.long_run_period;
  for (const Running& entry : run.running) {
    if (!entry.warned && entry.deadline < earliest) earliest = entry.deadline;
  }
  return earliest;
}

// The run's threads: joined once every one has left the run, detached when the run stopped with
// some still running a case, so that leaving never terminates the process.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() {
    for (std::thread& thread : threads_) {
      if (!thread.joinable()) continue;
      if (every_one_left_) {
        thread.join();
      } else {
        thread.detach();
      }
    }
  }

  // False when the system has no thread to give for now.
  bool start(const std::shared_ptr<RunState>& run, std::size_t first) {
    worker_started();
    try {
      threads_.emplace_back([run, first] {
        work(*run, first);
        worker_finished();
      });
    } catch (const std::system_error& error) {
      worker_finished();
      if (error.code() != std::errc::resource_unavailable_try_again) throw;
      return false;
    }
    return true;
  }

  void every_one_left() { every_one_left_ = true; }

 private:
  std::vector<std::thread> threads_;
  bool every_one_left_ = false;
};

}  // namespace

void RunInterruption::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  if (wake_) wake_();
}

void RunInterruption::on_request(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  if (requested_ && wake_) wake_();
}

RunLoopSettings run_loop_settings(const Settings& settings) {
  RunLoopSettings loop;
  loop.run_tests = settings.run_tests;
  loop.capture = !settings.capture_off;
  loop.fail_fast = settings.fail_fast;
  loop.keep_successes = settings.show_output;
  loop.time_options = settings.time_options;
  return loop;
}

RunOutcome run_cases(const RunPlan& plan, const RunLoopSettings& settings, Reporter& reporter,
                     RunInterruption* interruption) {
  Clock::time_point run_start = Clock::now();
  auto run = std::make_shared<RunState>(plan, settings, reporter);
  RunTally& tally = run->tally;
  tally.total = plan.cases->size();
  tally.filtered_out = plan.filtered_out;
  tally.shuffle_seed = plan.shuffle_seed;
  tally.keep_successes = settings.keep_successes;
  reporter.run_started(tally);

  struct Detach {
    RunInterruption* interruption;
    ~Detach() {
      if (interruption) interruption->on_request({});
    }
  } detach{interruption};
  if (interruption) {
    interruption->on_request([run] {
      std::lock_guard lock(run->mutex);
      if (!run->stopped) run->interrupted = true;
      run->stopped = true;
      run->changed.notify_all();
    });
  }

  WorkerThreads threads;
  std::unique_lock lock(run->mutex);
  try {
    while (std::optional<std::size_t> first = start_next(*run)) {
      ++run->workers;
      bool started = false;
      try {
        started = threads.start(run, *first);
      } catch (...) {
        --run->workers;
        throw;
      }
      if (started) continue;
      // No thread to be had: this thread becomes a worker until it finds no case to take.
      lock.unlock();
      work(*run, *first);
      lock.lock();
    }
  } catch (...) {
    stop_with_error(*run);
  }
  bool warn = run->worker_count > 1;
  while (run->workers > 0 && !run->stopped) {
    if (!warn) {
      run->changed.wait(lock);
    } else if (run->changed.wait_until(lock, next_warning(*run)) == std::cv_status::timeout) {
      warn_long_runs(*run);
    }
  }
  if (run->workers == 0) threads.every_one_left();
  bool stopped = run->stopped;
  run->stopped = true;
  RunOutcome outcome;
  outcome.tally = std::move(run->tally);
  outcome.interrupted = run->interrupted;
  outcome.stopped_early = stopped && !run->interrupted;
  std::exception_ptr error = run->error;
  lock.unlock();
  if (error) std::rethrow_exception(error);
  outcome.tally.duration =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - run_start);
  return outcome;
}

void wait_for_abandoned_cases(std::chrono::nanoseconds limit) {
  ActiveWorkers& workers = active_workers();
  std::unique_lock lock(workers.mutex);
  workers.idle.wait_for(lock, limit, [&] { return workers.count == 0 || workers.hurried; });
}

void stop_waiting_for_abandoned_cases() {
  ActiveWorkers& workers = active_workers();
  {
    std::lock_guard lock(workers.mutex);
    workers.hurried = true;
  }
  workers.idle.notify_all();
}

}  // namespace harness
