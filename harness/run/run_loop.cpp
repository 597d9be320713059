#include "harness/run/run_loop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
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

// Where a thread that has nothing to do waits for another to give it something: a notify makes a
// system call only when the waiter sleeps.
class Signal {
 public:
  // Returns when `ready` holds, or false when `deadline` passed first.
  template <typename Ready>
  bool wait(Ready ready, std::optional<Clock::time_point> deadline = std::nullopt) {
    if (ready()) return true;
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
  std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<bool> sleeping_{false};
};

// A case that ran for less than this is short: waking a sleeping thread for the next one would
// cost more than the case, so the thread that reports keeps the cases it starts and runs them
// one after the other, as a single worker does.
constexpr std::chrono::microseconds short_case(100);
// How long a started case may wait for the thread that keeps it before the calling thread, which
// looks this often, hands it to a sleeping worker: a case that turns out long holds up the ones
// kept behind it no longer than this.
constexpr std::chrono::milliseconds kept_case_wait(1);

enum Mail : std::uint32_t { no_mail = 0, mail_case = 1, mail_leave = 2 };

// One worker's mailbox. The reporting thread writes `index` and then `mail`; the worker writes
// `result` before it queues itself as finished; neither touches what the other writes until
// told.
struct alignas(64) WorkerSlot {
  std::atomic<std::uint32_t> mail{no_mail};
  Signal signal;
  std::size_t index = 0;
  CaseResult result;
  // How long the slot's last case ran, written with `result`.
  Clock::duration ran_for{};
  // The reporting thread's own: the case's long-run deadline, while it runs.
  bool running = false;
  bool warned = false;
  Clock::time_point started;
  Clock::time_point deadline;
};

// What the loop and its workers share. Workers hold it by shared_ptr: a worker abandoned by a
// stop outlives run_cases and must still find the memory it touches.
//
// Whoever holds `reporting` (a worker whose case has just finished, or the calling thread)
// reports the finished cases queued so far, in the order they finished, with the output held,
// writes it out in one piece, and only then mails the freed workers their next cases, so that a
// case's start is out before it runs. A worker that finds the role taken waits for its mail: the
// holder looks at the queue again after giving the role up. Everything marked "reporter's" is
// touched only under the role.
struct RunState {
  RunState(const RunPlan& plan, const RunLoopSettings& loop_settings, Reporter& run_reporter)
      : cases(plan.cases),
        settings(loop_settings),
        worker_count(plan.worker_count == 0 ? 1 : plan.worker_count),
        // No more cases can run at once than there are, however many workers are asked for.
        slot_count(std::max<std::size_t>(1, std::min(worker_count, plan.cases->size()))),
        reporter(&run_reporter),
        // One slot more than the workers: the calling thread's, when no thread can be had.
        slots(new WorkerSlot[slot_count + 1]),
        finished(new std::atomic<std::size_t>[slot_count + 1]) {
    for (std::size_t at = 0; at <= slot_count; ++at) finished[at].store(0);
  }

  const std::shared_ptr<const CaseList> cases;
  const RunLoopSettings settings;
  const std::size_t worker_count;
  // The workers' slots, the calling thread's being the one after them.
  const std::size_t slot_count;

  std::atomic<bool> reporting{false};
  // Reporter's: the reporter, the tally, the next case to start in run order, the cases started
  // and not yet reported finished, the slots to mail once the output is out.
  Reporter* reporter;
  RunTally tally;
  std::size_t next = 0;
  std::size_t busy = 0;
  std::vector<std::size_t> to_mail;
  // Reporter's: started cases no thread runs yet, oldest first, and the slots with nothing to
  // run (never fewer than those cases).
  struct Kept {
    std::size_t index;
    Clock::time_point started;
  };
  std::deque<Kept> kept;
  std::vector<std::size_t> idle;
  // Reporter's: the worker threads started so far, in slot order, and whether a case reported
  // so far was not short.
  std::size_t spawned = 0;
  bool slow_seen = false;
  // Reporter's: set by fail-fast, a reporter's error or an interrupt; nothing more starts or is
  // reported.
  bool stopped = false;
  bool interrupt_seen = false;
  std::exception_ptr error;

  const std::unique_ptr<WorkerSlot[]> slots;
  // The finished slots in the order they finished: a ring of slot_count + 1 entries, each the
  // slot's number plus one, or 0 while not yet written. A slot is queued at most once until it
  // is mailed again, so the ring never holds more than it has room for.
  const std::unique_ptr<std::atomic<std::size_t>[]> finished;
  std::atomic<std::size_t> finished_tail{0};
  std::atomic<std::size_t> finished_head{0};

  // The calling thread's wait for the end of the run, an interrupt or a long-run deadline.
  Signal main_signal;
  std::atomic<bool> over{false};
  std::atomic<bool> interrupted{false};
  // Set by the calling thread as it leaves: a worker still waiting for mail leaves too.
  std::atomic<bool> closed{false};

  bool finished_waiting() const {
    return finished[finished_head.load() % (slot_count + 1)].load() != 0;
  }
};

void queue_finished(RunState& run, std::size_t slot) {
  std::size_t position = run.finished_tail.fetch_add(1);
  run.finished[position % (run.slot_count + 1)].store(slot + 1);
}

// The reporter's: an interrupt stops the run between two events.
bool check_stopped(RunState& run) {
  if (!run.stopped && run.interrupted.load()) {
    run.stopped = true;
    run.interrupt_seen = true;
  }
  return run.stopped;
}

void finish(RunState& run, const CaseResult& result) {
  run.tally.add(result);
  run.reporter->case_finished(result, run.tally);
  if (run.settings.fail_fast && is_failure(result.kind)) run.stopped = true;
}

// The reporter's: starts cases in run order, reporting ignored ones as finished on the way, and
// returns the first one that must run.
std::optional<std::size_t> start_next(RunState& run) {
  const CaseList& cases = *run.cases;
  while (!check_stopped(run) && run.next < cases.size()) {
    std::size_t index = run.next++;
    run.reporter->case_started(cases[index]);
    if (cases[index].ignored || !run.settings.run_tests) {
      finish(run, ignored_result(cases[index]));
      continue;
    }
    return index;
  }
  return std::nullopt;
}

void mail(WorkerSlot& slot, Mail what) {
  slot.mail.store(what);
  slot.signal.notify();
}

void assign(RunState& run, std::size_t slot_number, std::size_t index,
            Clock::time_point started = Clock::now()) {
  WorkerSlot& slot = run.slots[slot_number];
  slot.index = index;
  slot.running = true;
  slot.warned = false;
  slot.started = started;
  slot.deadline = started + run.settings.long_run_period;
}

// The reporter's: hands the oldest kept case to `slot`, to be mailed at the release.
void give_kept(RunState& run, std::size_t slot) {
  assign(run, slot, run.kept.front().index, run.kept.front().started);
  run.kept.pop_front();
  std::erase(run.idle, slot);
  run.to_mail.push_back(slot);
}

// The reporter's: `self` (the reporting worker, when it has nothing to run) takes the oldest
// kept case. When the cases just reported were short, the rest stay kept for whichever worker
// runs next (one idle worker is woken when none runs); otherwise, or with `short_cases` false,
// they go to idle slots. Once nothing is left to start, idle slots leave.
void hand_out(RunState& run, std::optional<std::size_t> self, bool short_cases) {
  if (self && !run.kept.empty() &&
      std::find(run.idle.begin(), run.idle.end(), *self) != run.idle.end()) {
    give_kept(run, *self);
  }
  if (!short_cases) {
    while (!run.kept.empty() && !run.idle.empty()) give_kept(run, run.idle.back());
  } else if (!run.kept.empty() && run.busy == run.kept.size() && !run.idle.empty()) {
    give_kept(run, run.idle.back());
  }
  if (run.kept.empty() && (run.stopped || run.next == run.cases->size())) {
    for (std::size_t slot : run.idle) mail(run.slots[slot], mail_leave);
    run.idle.clear();
  }
}

// The reporter's: writes out what was reported, then mails the slots their cases.
void deliver_mail(RunState& run) {
  for (std::size_t slot : run.to_mail) mail(run.slots[slot], mail_case);
  run.to_mail.clear();
}

void release_output(RunState& run) {
  run.reporter->release_output();
  deliver_mail(run);
}

// The reporter's: reports every queued slot, in the order they finished, starts a case for each
// one freed and hands the started cases out. A reporter's exception stops the run as a fail-fast
// stop would, and run_cases rethrows it.
void report_finished(RunState& run, std::optional<std::size_t> self) {
  if (run.stopped) return;
  const std::size_t ring = run.slot_count + 1;
  bool short_cases = true;
  try {
    run.reporter->hold_output();
    while (!check_stopped(run)) {
      std::size_t head = run.finished_head.load();
      std::atomic<std::size_t>& entry = run.finished[head % ring];
      std::size_t queued = entry.load();
      if (queued == 0) break;
      entry.store(0);
      run.finished_head.store(head + 1);
      std::size_t slot_number = queued - 1;
      WorkerSlot& slot = run.slots[slot_number];
      slot.running = false;
      --run.busy;
      run.idle.push_back(slot_number);
      if (slot.ran_for >= short_case) short_cases = false;
      finish(run, slot.result);
      slot.result = CaseResult{};
      if (std::optional<std::size_t> next = start_next(run)) {
        run.kept.push_back({*next, Clock::now()});
        ++run.busy;
      }
    }
    if (!short_cases) run.slow_seen = true;
    hand_out(run, self, short_cases);
    release_output(run);
  } catch (...) {
    run.error = std::current_exception();
    run.stopped = true;
  }
  if (run.stopped || run.busy == 0) {
    run.over.store(true);
    run.main_signal.notify();
  }
}

// Takes the role and reports while slots are queued and nobody else does.
void report_while_queued(RunState& run, std::optional<std::size_t> self = std::nullopt) {
  while (!run.reporting.exchange(true)) {
    // Once the run has stopped, what is queued stays there.
    const bool stopped = run.stopped;
    if (!stopped) report_finished(run, self);
    run.reporting.store(false);
    if (stopped || !run.finished_waiting()) return;
  }
}

// For the calling thread, which waits for no mail: takes the role however long it is held.
void take_role(RunState& run) {
  // The holder may be held up in a write that a slow reader does not take: after a few turns
  // this thread sleeps between tries instead of spinning.
  for (unsigned tries = 0; run.reporting.exchange(true); ++tries) {
    if (tries < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

void give_role(RunState& run) {
  run.reporting.store(false);
  if (run.finished_waiting()) report_while_queued(run);
}

// Runs the cases mailed to this slot until it is told to leave or the run is over. A case that
// finishes after the run stopped is not reported, and its thread takes no other.
void work(RunState& run, std::size_t slot_number) {
  WorkerSlot& slot = run.slots[slot_number];
  while (true) {
    Clock::time_point start = Clock::now();
    slot.result = run_case((*run.cases)[slot.index], run.settings);
    slot.ran_for = Clock::now() - start;
    queue_finished(run, slot_number);
    report_while_queued(run, slot_number);
    slot.signal.wait([&] { return slot.mail.load() != no_mail || run.closed.load(); });
    if (slot.mail.exchange(no_mail) != mail_case) return;
  }
}

// The reporter's: warns once about each case that has run past its deadline.
void warn_long_runs(RunState& run) {
  Clock::time_point now = Clock::now();
  try {
    run.reporter->hold_output();
    for (std::size_t at = 0; at <= run.slot_count; ++at) {
      WorkerSlot& slot = run.slots[at];
      if (slot.running && !slot.warned && slot.deadline <= now) {
        slot.warned = true;
        run.reporter->case_timeout((*run.cases)[slot.index]);
      }
    }
    release_output(run);
  } catch (...) {
    run.error = std::current_exception();
    run.stopped = true;
  }
}

Clock::time_point next_warning(const RunState& run) {
  // With every running case warned, the next case to start cannot be due before a period from
  // now.
  Clock::time_point earliest = Clock::now() + run.settings.long_run_period;
  for (std::size_t at = 0; at <= run.slot_count; ++at) {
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

// The calling thread, holding the role: starts a worker for slot `spawned` with the next case,
// its start written out before the thread starts. Returns false when there is no case to start,
// or when no thread could be had: then the case is kept for a worker that has one.
bool start_worker(const std::shared_ptr<RunState>& run, WorkerThreads& threads) {
  RunState& state = *run;
  state.reporter->hold_output();
  std::optional<std::size_t> first = start_next(state);
  state.reporter->release_output();
  if (!first) return false;
  const std::size_t slot = state.spawned;
  assign(state, slot, *first);
  ++state.busy;
  bool started = false;
  try {
    started = threads.start(run, slot);
  } catch (...) {
    state.slots[slot].running = false;
    --state.busy;
    throw;
  }
  if (!started) {
    state.slots[slot].running = false;
    state.kept.push_front({*first, state.slots[slot].started});
    return false;
  }
  ++state.spawned;
  return true;
}

// The calling thread, holding the role: starts the first workers, one case each. A worker whose
// first case has already finished by the time the next would start (the second waits for the
// first case as long as a short case takes) shows that the cases are quick, and the rest wait
// until a case runs long (start_more_workers). Returns whether no
// thread could be had at all, in which case the calling thread's own slot holds a case to run.
bool start_workers(const std::shared_ptr<RunState>& run, WorkerThreads& threads) {
  RunState& state = *run;
  while (state.spawned < state.slot_count) {
    if (state.spawned == 1) {
      // The first case shows whether the cases are quick: the others wait for it as long as a
      // short case takes, which is as long as the delay it can cost a run of long ones.
      const Clock::time_point until = Clock::now() + short_case;
      while (!state.finished_waiting() && Clock::now() < until) std::this_thread::yield();
    }
    if (state.spawned > 0 && state.finished_waiting()) break;
    if (start_worker(run, threads)) continue;
    if (state.spawned == 0 && !state.kept.empty()) {
      assign(state, state.slot_count, state.kept.front().index, state.kept.front().started);
      state.kept.pop_front();
      return true;
    }
    break;
  }
  return false;
}

// The calling thread, holding the role: once a case has taken longer than a short one, or one
// still running has run for as long as a kept case may wait, the cases are not all quick, and
// every worker not started yet starts with a case.
void start_more_workers(const std::shared_ptr<RunState>& run, WorkerThreads& threads,
                        Clock::time_point now) {
  RunState& state = *run;
  if (state.spawned == state.slot_count || state.spawned == 0 || state.stopped) return;
  bool long_case = state.slow_seen;
  for (std::size_t slot = 0; slot < state.spawned; ++slot) {
    const WorkerSlot& each = state.slots[slot];
    if (each.running && now - each.started >= kept_case_wait) long_case = true;
  }
  if (!long_case) return;
  try {
    while (state.spawned < state.slot_count && start_worker(run, threads)) {
    }
  } catch (...) {
    state.error = std::current_exception();
    state.stopped = true;
  }
}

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

  WorkerThreads threads;
  bool run_here = false;
  take_role(*run);
  try {
    run_here = start_workers(run, threads);
  } catch (...) {
    run->error = std::current_exception();
    run->stopped = true;
  }
  if (run->stopped || run->busy == 0) run->over.store(true);
  give_role(*run);
  // No thread to be had: this thread runs its slot's cases until it is told to leave.
  if (run_here) work(*run, run->slot_count);

  // With more than one worker this thread wakes at the long-run deadlines, and as often as a
  // kept case may wait, to hand kept cases that waited that long to sleeping workers.
  const bool several = run->worker_count > 1;
  std::optional<Clock::time_point> deadline;
  Clock::time_point retry_after{};
  if (several) {
    take_role(*run);
    deadline = next_warning(*run);
    give_role(*run);
  }
  while (true) {
    std::optional<Clock::time_point> wake = deadline;
    if (several) wake = std::max(std::min(*deadline, Clock::now() + kept_case_wait), retry_after);
    bool woken =
        run->main_signal.wait([&] { return run->over.load() || run->interrupted.load(); }, wake);
    if (run->over.load()) break;
    if (woken) {
      take_role(*run);
    } else if (run->reporting.exchange(true)) {
      // A worker is reporting, and hands out what it starts: look again at the next turn.
      retry_after = Clock::now() + kept_case_wait;
      continue;
    }
    if (woken) {
      check_stopped(*run);
    } else if (!run->stopped) {
      Clock::time_point now = Clock::now();
      if (!run->kept.empty() && now - run->kept.front().started >= kept_case_wait) {
        hand_out(*run, std::nullopt, false);
      }
      start_more_workers(run, threads, now);
      if (now >= *deadline) {
        warn_long_runs(*run);
        deadline = next_warning(*run);
      } else {
        deliver_mail(*run);
      }
    }
    bool leave = run->stopped;
    give_role(*run);
    if (leave) break;
  }

  take_role(*run);
  // Slots given a case whose start could not be written never run it.
  for (std::size_t slot : run->to_mail) {
    run->slots[slot].running = false;
    --run->busy;
    mail(run->slots[slot], mail_leave);
  }
  run->to_mail.clear();
  if (run->busy == 0) threads.every_one_left();
  bool stopped = run->stopped;
  bool interrupted = run->interrupt_seen;
  std::exception_ptr error = run->error;
  // Nothing more is reported: whoever takes the role finds the run stopped.
  run->stopped = true;
  run->closed.store(true);
  for (std::size_t slot = 0; slot <= run->slot_count; ++slot) run->slots[slot].signal.notify();
  RunTally final_tally = std::move(run->tally);
  run->reporting.store(false);
  if (error) std::rethrow_exception(error);
  RunOutcome outcome;
  outcome.tally = std::move(final_tally);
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
