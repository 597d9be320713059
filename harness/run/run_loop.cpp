#include "harness/run/run_loop.h"

#include <atomic>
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

// Where a thread that has nothing to do waits for another to give it something. It spins a
// little first, since on a machine with processors to spare the answer usually comes sooner than
// a sleep and a wake would take; then it sleeps, and only then does a notify make a system call.
class Signal {
 public:
  // Returns when `ready` holds, or false when `deadline` passed first.
  template <typename Ready>
  bool wait(Ready ready, std::optional<Clock::time_point> deadline = std::nullopt) {
    for (int spin = 0; spin < spins; ++spin) {
      if (ready()) return true;
    }
    std::unique_lock lock(mutex_);
    sleeping_.store(true);
    bool result = true;
    while (!ready()) {
      if (!deadline) {
        woken_.wait(lock);
      } else if (woken_.wait_until(lock, *deadline) == std::cv_status::timeout) {
        result = ready();
        break;
      }
    }
    sleeping_.store(false);
    return result;
  }

  // Called after making the waiter's condition true (with a sequentially consistent store).
  void notify() {
    if (!sleeping_.load()) return;
    std::lock_guard lock(mutex_);
    woken_.notify_one();
  }

 private:
  static constexpr int spins = 4000;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<bool> sleeping_{false};
};

enum Mail : std::uint32_t { no_mail = 0, mail_case = 1, mail_leave = 2 };

// One worker's mailbox. The main thread writes `index` and then `mail`; the worker writes
// `result` before it queues itself as finished; neither touches what the other writes until
// told.
struct alignas(64) WorkerSlot {
  std::atomic<std::uint32_t> mail{no_mail};
  Signal signal;
  std::size_t index = 0;
  CaseResult result;
  // The main thread's own: the case's long-run deadline, while it runs.
  bool running = false;
  bool warned = false;
  Clock::time_point deadline;
};

// What the loop and its workers share. Workers hold it by shared_ptr: a worker abandoned by a
// stop outlives run_cases and must still find the memory it touches. The tally, the reporter
// and `next` are the main thread's alone.
struct RunState {
  RunState(const RunPlan& plan, const RunLoopSettings& loop_settings, Reporter& run_reporter)
      : cases(plan.cases),
        settings(loop_settings),
        worker_count(plan.worker_count == 0 ? 1 : plan.worker_count),
        reporter(&run_reporter),
        // One slot more than the workers: the main thread's, when no thread can be had.
        slots(new WorkerSlot[worker_count + 1]),
        finished(new std::atomic<std::size_t>[worker_count + 1]) {
    for (std::size_t at = 0; at <= worker_count; ++at) finished[at].store(0);
  }

  const std::shared_ptr<const std::vector<TestCase>> cases;
  const RunLoopSettings settings;
  const std::size_t worker_count;
  Reporter* reporter;
  RunTally tally;
  // The next case to start, in run order.
  std::size_t next = 0;

  const std::unique_ptr<WorkerSlot[]> slots;
  // The finished slots in the order they finished: a ring of worker_count + 1 entries, each the
  // slot's number plus one, or 0 while not yet written. A slot is queued at most once until the
  // main thread answers it, so the ring never holds more than it has room for.
  const std::unique_ptr<std::atomic<std::size_t>[]> finished;
  std::atomic<std::size_t> finished_tail{0};
  std::size_t finished_head = 0;
  // The main thread's wait for a finished slot or an interrupt.
  Signal main_signal;

  std::atomic<bool> interrupted{false};
  // Set by the main thread as it leaves: a worker still waiting for mail leaves too.
  std::atomic<bool> closed{false};

  bool result_ready() const {
    return finished[finished_head % (worker_count + 1)].load() != 0 || interrupted.load();
  }
};

// A worker queues its slot as finished and wakes the main thread if it sleeps.
void queue_finished(RunState& run, std::size_t slot) {
  std::size_t position = run.finished_tail.fetch_add(1);
  run.finished[position % (run.worker_count + 1)].store(slot + 1);
  run.main_signal.notify();
}

// Runs the cases the main thread mails to this slot, until it is told to leave or the main
// thread has left. A case that finishes after the run stopped is not reported, and its thread
// takes no other.
void work(RunState& run, std::size_t slot_number) {
  WorkerSlot& slot = run.slots[slot_number];
  while (true) {
    slot.result = run_case((*run.cases)[slot.index], run.settings);
    queue_finished(run, slot_number);
    slot.signal.wait([&] { return slot.mail.load() != no_mail || run.closed.load(); });
    std::uint32_t mail = slot.mail.exchange(no_mail);
    if (mail != mail_case) return;
  }
}

// Warns once about each case that has run past its deadline.
void warn_long_runs(RunState& run) {
  Clock::time_point now = Clock::now();
  for (std::size_t at = 0; at <= run.worker_count; ++at) {
    WorkerSlot& slot = run.slots[at];
    if (slot.running && !slot.warned && slot.deadline <= now) {
      slot.warned = true;
      run.reporter->case_timeout((*run.cases)[slot.index]);
    }
  }
}

Clock::time_point next_warning(const RunState& run) {
  // With every running case warned, the next case to start cannot be due before a period from
  // now.
  Clock::time_point earliest = Clock::now() + run.settings.long_run_period;
  for (std::size_t at = 0; at <= run.worker_count; ++at) {
    const WorkerSlot& slot = run.slots[at];
    if (slot.running && !slot.warned && slot.deadline < earliest) earliest = slot.deadline;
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
  bool start(const std::shared_ptr<RunState>& run, std::size_t slot) {
    worker_started();
    try {
      threads_.emplace_back([run, slot] {
        work(*run, slot);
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

// The main thread's side of the run: it hands out the cases, takes the finished ones in the
// order they finished, reports each batch of events that are ready at once with its output held,
// and mails the freed workers their next cases only once that output is out, so that a case's
// start is written before it runs.
class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<RunState> run) : run_(std::move(run)), state_(*run_) {}

  void run() {
    hold();
    for (std::size_t slot = 0; slot < state_.worker_count; ++slot) {
      std::optional<std::size_t> first = start_next();
      if (!first) break;
      // The start lines go out before the case can run.
      release();
      hold();
      bool started = false;
      ++busy_;
      try {
        assign(slot, *first);
        started = threads_.start(run_, slot);
      } catch (...) {
        --busy_;
        throw;
      }
      if (!started) {
        // No thread to be had: the main thread runs this case, and the cases its slot is given
        // after it, itself.
        state_.slots[slot].running = false;
        assign(state_.worker_count, *first);
        main_case_ = true;
        break;
      }
    }
    bool warn = state_.worker_count > 1;
    while (busy_ > 0 && !stopped_) {
      if (main_case_) run_main_case();
      if (!state_.result_ready()) {
        release();
        if (warn) {
          if (!state_.main_signal.wait([this] { return state_.result_ready(); },
                                       next_warning(state_))) {
            hold();
            warn_long_runs(state_);
            continue;
          }
        } else {
          state_.main_signal.wait([this] { return state_.result_ready(); });
        }
        hold();
      }
      take_finished();
    }
    release();
  }

  // Called after run() or its exception: the workers waiting for mail leave, and the threads are
  // joined when none is still running a case.
  void close() {
    for (std::size_t slot : mail_) state_.slots[slot].mail.store(mail_leave);
    mail_.clear();
    state_.closed.store(true);
    for (std::size_t slot = 0; slot <= state_.worker_count; ++slot) {
      state_.slots[slot].signal.notify();
    }
    if (busy_ == 0) threads_.every_one_left();
  }

  bool stopped() const { return stopped_; }
  WorkerThreads& threads() { return threads_; }

 private:
  void hold() { state_.reporter->hold_output(); }

  // Writes out what the batch reported, then hands out the cases it started.
  void release() {
    state_.reporter->release_output();
    for (std::size_t slot : mail_) {
      if (slot == state_.worker_count) {
        main_case_ = true;
        continue;
      }
      state_.slots[slot].mail.store(mail_case);
      state_.slots[slot].signal.notify();
    }
    mail_.clear();
  }

  void assign(std::size_t slot_number, std::size_t index) {
    WorkerSlot& slot = state_.slots[slot_number];
    slot.index = index;
    slot.running = true;
    slot.warned = false;
    slot.deadline = Clock::now() + state_.settings.long_run_period;
  }

  // An interrupt stops the run between two events.
  bool check_interrupt() {
    if (!stopped_ && state_.interrupted.load()) {
      stopped_ = true;
      interrupted_ = true;
    }
    return stopped_;
  }

  // Starts cases in run order, reporting ignored ones as finished on the way, and returns the
  // first one that must run.
  std::optional<std::size_t> start_next() {
    const std::vector<TestCase>& cases = *state_.cases;
    while (!check_interrupt() && state_.next < cases.size()) {
      std::size_t index = state_.next++;
      state_.reporter->case_started(cases[index]);
      if (cases[index].ignored || !state_.settings.run_tests) {
        finish(ignored_result(cases[index]));
        continue;
      }
      return index;
    }
    return std::nullopt;
  }

  void finish(const CaseResult& result) {
    state_.tally.add(result);
    state_.reporter->case_finished(result, state_.tally);
    if (state_.settings.fail_fast && is_failure(result.kind)) stopped_ = true;
  }

  void run_main_case() {
    main_case_ = false;
    std::size_t slot = state_.worker_count;
    WorkerSlot& own = state_.slots[slot];
    own.result = run_case((*state_.cases)[own.index], state_.settings);
    queue_finished(state_, slot);
  }

  // Reports every slot that has finished, in the order they finished.
  void take_finished() {
    const std::size_t ring = state_.worker_count + 1;
    while (!check_interrupt()) {
      std::atomic<std::size_t>& entry = state_.finished[state_.finished_head % ring];
      std::size_t queued = entry.load();
      if (queued == 0) return;
      entry.store(0);
      ++state_.finished_head;
      std::size_t slot_number = queued - 1;
      WorkerSlot& slot = state_.slots[slot_number];
      slot.running = false;
      --busy_;
      finish(slot.result);
      slot.result = CaseResult{};
      if (std::optional<std::size_t> next = start_next()) {
        assign(slot_number, *next);
        ++busy_;
        mail_.push_back(slot_number);
      } else if (slot_number != state_.worker_count) {
        state_.slots[slot_number].mail.store(mail_leave);
        state_.slots[slot_number].signal.notify();
      }
    }
  }

 public:
  bool interrupted() const { return interrupted_; }
  void stop() { stopped_ = true; }
  // A request made before the run starts stops it before its first case.
  void stop_if_interrupted() { check_interrupt(); }

 private:
  std::shared_ptr<RunState> run_;
  RunState& state_;
  WorkerThreads threads_;
  // Slots started in this batch, mailed their cases at its release.
  std::vector<std::size_t> mail_;
  // Cases started and not yet taken back finished.
  std::size_t busy_ = 0;
  bool main_case_ = false;
  bool stopped_ = false;
  bool interrupted_ = false;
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
      run->interrupted.store(true);
      run->main_signal.notify();
    });
  }

  std::exception_ptr error;
  std::optional<Dispatcher> dispatcher;
  dispatcher.emplace(run);
  dispatcher->stop_if_interrupted();
  if (!dispatcher->stopped()) {
    try {
      dispatcher->run();
    } catch (...) {
      error = std::current_exception();
      dispatcher->stop();
    }
  }
  bool interrupted = dispatcher->interrupted();
  bool stopped = dispatcher->stopped();
  dispatcher->close();
  dispatcher.reset();
  if (error) std::rethrow_exception(error);
  RunOutcome outcome;
  outcome.tally = std::move(run->tally);
  outcome.interrupted = interrupted;
  outcome.stopped_early = stopped && !interrupted;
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
