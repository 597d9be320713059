#include "harness/run/run_loop.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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
        *result.exec_time >= threshold.critical) {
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

// Results travel from the workers to the main thread through this queue. It is shared, so a
// worker abandoned by a fail-fast stop never touches freed memory.
struct ResultQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<std::size_t, CaseResult>> results;

  void push(std::size_t index, CaseResult result) {
    {
      std::lock_guard lock(mutex);
      results.emplace_back(index, std::move(result));
    }
    ready.notify_one();
  }
};

// Worker threads that have not finished their case yet, across every run of the process.
struct ActiveWorkers {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t count = 0;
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

// Threads still running when the loop is left (fail-fast, or a reporter's write failing) are
// detached so that leaving never terminates the process.
class ThreadsGuard {
 public:
  explicit ThreadsGuard(std::vector<std::thread>& threads) : threads_(threads) {}
  ~ThreadsGuard() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.detach();
    }
  }
  ThreadsGuard(const ThreadsGuard&) = delete;
  ThreadsGuard& operator=(const ThreadsGuard&) = delete;

 private:
  std::vector<std::thread>& threads_;
};

struct Running {
  std::size_t index;
  Clock::time_point deadline;
  bool warned = false;
};

}  // namespace

RunLoopSettings run_loop_settings(const Settings& settings) {
  RunLoopSettings loop;
  loop.run_tests = settings.run_tests;
  loop.capture = !settings.capture_off;
  loop.fail_fast = settings.fail_fast;
  loop.time_options = settings.time_options;
  return loop;
}

RunOutcome run_cases(const RunPlan& plan, const RunLoopSettings& settings, Reporter& reporter) {
  RunOutcome outcome;
  RunTally& tally = outcome.tally;
  tally.total = plan.cases.size();
  tally.filtered_out = plan.filtered_out;
  tally.shuffle_seed = plan.shuffle_seed;
  Clock::time_point run_start = Clock::now();
  reporter.run_started(tally);

  auto queue = std::make_shared<ResultQueue>();
  // The cases and settings are shared with the workers, so that an abandoned worker still reads
  // valid memory after the caller's have gone.
  auto cases = std::make_shared<const std::vector<TestCase>>(plan.cases);
  auto shared_settings = std::make_shared<const RunLoopSettings>(settings);
  std::vector<std::thread> threads(cases->size());
  ThreadsGuard guard(threads);
  std::vector<Running> running;
  std::size_t next = 0;
  std::size_t worker_count = plan.worker_count == 0 ? 1 : plan.worker_count;
  bool warn_long_runs = worker_count > 1;
  bool stop = false;

  while (!stop && (next < cases->size() || !running.empty())) {
    while (!stop && next < cases->size() && running.size() < worker_count) {
      std::size_t index = next++;
      const TestCase& test = (*cases)[index];
      reporter.case_started(plan.cases[index]);
      bool run = !test.ignored && settings.run_tests;
      if (!run) {
        CaseResult result = ignored_result(plan.cases[index]);
        tally.add(result);
        reporter.case_finished(result, tally);
        continue;
      }
      auto body = [queue, cases, index, shared_settings]() {
        const TestCase& own = (*cases)[index];
        name_current_thread(own.name);
        queue->push(index, run_case(own, *shared_settings));
        worker_finished();
      };
      worker_started();
      try {
        threads[index] = std::thread(body);
      } catch (const std::system_error& error) {
        if (error.code() != std::errc::resource_unavailable_try_again) {
          worker_finished();
          throw;
        }
        body();
      }
      running.push_back({index, Clock::now() + settings.long_run_period});
    }
    if (running.empty()) break;

    std::unique_lock lock(queue->mutex);
    while (queue->results.empty()) {
      if (!warn_long_runs) {
        queue->ready.wait(lock);
        continue;
      }
      Clock::time_point earliest = Clock::time_point::max();
      for (const Running& entry : running) {
        if (!entry.warned && entry.deadline < earliest) earliest = entry.deadline;
      }
      if (earliest == Clock::time_point::max()) {
        queue->ready.wait(lock);
        continue;
      }
      if (queue->ready.wait_until(lock, earliest) == std::cv_status::timeout) {
        Clock::time_point now = Clock::now();
        lock.unlock();
        for (Running& entry : running) {
          if (!entry.warned && entry.deadline <= now) {
            entry.warned = true;
            reporter.case_timeout(plan.cases[entry.index]);
          }
        }
        lock.lock();
      }
    }
    auto [index, result] = std::move(queue->results.front());
    queue->results.pop_front();
    lock.unlock();

    if (threads[index].joinable()) threads[index].join();
    std::erase_if(running, [index = index](const Running& entry) { return entry.index == index; });
    result.test = &plan.cases[index];
    tally.add(result);
    reporter.case_finished(result, tally);
    if (settings.fail_fast && is_failure(result.kind)) stop = true;
  }

  outcome.stopped_early = stop;
  tally.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - run_start);
  return outcome;
}

void wait_for_abandoned_cases(std::chrono::nanoseconds limit) {
  ActiveWorkers& workers = active_workers();
  std::unique_lock lock(workers.mutex);
  workers.idle.wait_for(lock, limit, [&] { return workers.count == 0; });
}

}  // namespace harness
