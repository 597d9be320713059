#include "soak/run/execution.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "driver/cli.h"
#include "harness/case_failure.h"
#include "harness/utf8.h"
#include "io/path_text.h"
#include "soak/run/home.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

driver::OutputTarget output_target(Operation::Output output) {
  switch (output) {
    case Operation::Output::readable:
      return driver::OutputTarget::pipe;
    case Operation::Output::closed_reader:
      return driver::OutputTarget::closed_pipe;
    case Operation::Output::full_device:
      break;
  }
  // Where no device is always full, a reader that is gone fails the writes as surely.
  return driver::is_available(driver::OutputTarget::full_device)
             ? driver::OutputTarget::full_device
             : driver::OutputTarget::closed_pipe;
}

// The run of the CLI an operation is, as the host makes it: the command, and what it writes to
// the command's input.
struct CliCall {
  driver::Command command;
  std::string input;
};

CliCall call_for(const Home& home, const Operation& operation,
                 const std::optional<std::filesystem::path>& cli) {
  CliCall call{driver::cli_command(home.home.path()), {}};
  driver::Command& command = call.command;
  if (cli) command.program = *cli;
  if (home.trel != home.home.path() / ".trel") {
    command.environment.emplace_back("TREL_HOME", io::utf8_text(home.trel));
  }
  command.arguments = {std::string(kind_row(operation.kind).name)};
  if (operation.kind == OperationKind::deliver) {
    std::string recipient =
        operation.recipient.empty() ? agent_name(operation.agent) : operation.recipient;
    command.arguments.insert(command.arguments.end(), {recipient, operation.sender});
    call.input = operation.body;
    return call;
  }
  if (!operation.payload_only) {
    command.environment.emplace_back("VORN_SESSION_ID", session_id(operation.session));
  }
  std::string session = session_id(operation.session);
  call.input = operation.kind == OperationKind::hook_idle ? driver::hook_idle_payload(session)
                                                          : driver::hook_check_payload(session);
  // Where a terminal cannot be given, the payload comes as usual.
  if (operation.terminal_input && driver::is_available(driver::InputSource::terminal)) {
    command.input_source = driver::InputSource::terminal;
    call.input.clear();
  }
  command.output_target = output_target(operation.output);
  return call;
}

RunRecord run_operation(const Home& home, const Operation& operation,
                        const ExecutionSettings& settings, std::chrono::milliseconds run_limit) {
  if (operation.kind == OperationKind::seed_row) return seed_row(home, operation);
  auto [command, input] = call_for(home, operation, settings.cli);
  if (operation.read_delay_permille) {
    command.output_read_delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        settings.typical_run * *operation.read_delay_permille / 1000);
  }
  // The time hook_soak leaves the output unread is the host's, not the CLI's.
  const std::chrono::milliseconds limit_with_delay = run_limit + command.output_read_delay;
  command.time_limit = limit_with_delay;
  bool planned_kill = false;
  if (operation.kill_permille) {
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        settings.typical_run * *operation.kill_permille / 1000);
    limit = std::max(limit, std::chrono::milliseconds(1));
    planned_kill = limit < limit_with_delay;
    command.time_limit = std::min(limit, limit_with_delay);
  }
  std::string_view subcommand = kind_row(operation.kind).name;
  Clock::time_point start = Clock::now();
  driver::RawOutput raw = driver::run_cli(command, input, driver::spawn_failure_text(subcommand),
                                          driver::wait_failure_text(subcommand));
  Clock::duration run_time = Clock::now() - start;
  RunRecord record{operation,
                   raw.exit_code,
                   harness::decode_utf8_lossy(raw.stdout_bytes),
                   harness::decode_utf8_lossy(raw.stderr_bytes),
                   false,
                   std::nullopt,
                   run_time,
                   harness::is_valid_utf8(raw.stdout_bytes),
                   raw.signal == 0 ? std::string() : driver::signal_text(raw.signal)};
  if (raw.timed_out && planned_kill) record.killed = true;
  if (raw.timed_out && !planned_kill) record.overran = run_limit;
  return record;
}

// Operations 1 and on, each on a thread of its own, with the spool of operation 0's agent held
// locked: taken before the runs start and held until they have all ended, or past their limit,
// so that a CLI that waits for the lock without end is caught at its limit with the lock held.
void run_beside_held_spool(const Home& home, const std::vector<Operation>& operations,
                           std::chrono::milliseconds run_limit,
                           const std::function<void(std::size_t)>& run_one) {
  std::optional<spool::WriteLock> held(hold_spool(home, operations[0].agent));
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = operations.size() - 1;
  std::vector<std::jthread> threads;
  for (std::size_t index = 1; index < operations.size(); ++index) {
    threads.emplace_back([&, index] {
      run_one(index);
      std::lock_guard lock(mutex);
      --running;
      ended.notify_one();
    });
  }
  std::unique_lock lock(mutex);
  ended.wait_for(lock, run_limit + std::chrono::milliseconds(500), [&] { return running == 0; });
  lock.unlock();
  held.reset();
}

// Hooks act on the agent their session is registered with now.
std::vector<Operation> as_registered_now(const Home& home, std::vector<Operation> operations) {
  for (Operation& operation : operations) {
    if (operation.by_agent) {
      operation.session = home.session_of[operation.agent];
    } else if (is_hook(operation.kind)) {
      operation.agent = home.owner[operation.session];
    }
  }
  return operations;
}

std::vector<RunRecord> run_step(Home& home, const Step& step, const ExecutionSettings& settings) {
  if (step.operations.size() == 1 && step.operations[0].kind == OperationKind::move_session) {
    return {move_session(home, step.operations[0])};
  }
  if (step.operations.size() == 1 && step.operations[0].kind == OperationKind::register_afresh) {
    return {register_afresh(home, step.operations[0])};
  }
  std::vector<Operation> operations = as_registered_now(home, step.operations);
  // A run that meets a held spool may spend the CLI's whole busy wait on it before its own time.
  const bool holds_lock =
      !operations.empty() && operations[0].kind == OperationKind::hold_spool_lock;
  const std::chrono::milliseconds run_limit =
      settings.run_limit + (holds_lock ? settings.busy_wait : std::chrono::milliseconds(0));
  std::vector<RunRecord> runs(operations.size());
  std::vector<std::exception_ptr> errors(operations.size());
  std::function<void(std::size_t)> run_one = [&](std::size_t index) {
    try {
      if (operations[index].delay_permille) {
        std::this_thread::sleep_for(settings.typical_run * *operations[index].delay_permille /
                                    1000);
      }
      runs[index] = run_operation(home, operations[index], settings, run_limit);
    } catch (...) {
      errors[index] = std::current_exception();
    }
  };
  if (holds_lock) {
    runs[0] = nothing_ran(operations[0]);
    run_beside_held_spool(home, operations, run_limit, run_one);
  } else {
    std::vector<std::jthread> threads;
    for (std::size_t index = 1; index < operations.size(); ++index) {
      threads.emplace_back(run_one, index);
    }
    if (!operations.empty()) run_one(0);
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  return runs;
}

// The fixture, the driver and the spool fail the way a case body does; to hook_soak's callers
// that is its own error.
template <typename Work>
auto with_soak_errors(Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const harness::CaseFailure& failure) {
    throw SoakError(failure.message());
  }
}

// A run's time is the CLI's own when nothing else set it: not killed or ended at the limit, its
// output read at once, and no spool held beside it.
bool shows_latency(const RunRecord& run, const std::vector<RunRecord>& step) {
  if (run.killed || run.overran || run.operation.read_delay_permille) return false;
  return step.empty() || step[0].operation.kind != OperationKind::hold_spool_lock;
}

Execution execute_plan(const Plan& plan, const ExecutionSettings& settings) {
  Clock::time_point start = Clock::now();
  Home home = make_home(plan.agents, plan.host);
  Model model(plan.agents, observe(home), plan.host, plan.skipped_promises, plan.share);
  Execution execution;
  // After the plan, each agent's last hook-check, by whichever session it has by now, and more of
  // them while each showed a full share and left the rest for the next (bounded by the messages,
  // since each of them shows one at least).
  std::size_t agent = 0;
  std::size_t last_checks = 0;
  for (std::size_t index = 0; !execution.violation; ++index) {
    if (settings.abandon != nullptr && settings.abandon->load()) {
      execution.abandoned = true;
      execution.elapsed = Clock::now() - start;
      return execution;
    }
    bool final = index >= plan.steps.size();
    Step step;
    if (final) {
      if (last_checks > 0 &&
          (!model.left_for_next_check(agent) || last_checks > model.messages())) {
        ++agent;
        last_checks = 0;
      }
      if (agent >= plan.agents) break;
      Operation check;
      check.kind = OperationKind::hook_check;
      check.agent = agent;
      check.session = home.session_of[check.agent];
      step.operations.push_back(check);
      ++last_checks;
    }
    StepRecord record{run_step(home, final ? step : plan.steps[index], settings), final};
    for (const RunRecord& run : record.runs) {
      if (!final) ++execution.counts.operations;
      if (!runs_cli(run.operation.kind)) continue;
      ++execution.counts.cli_runs;
      if (run.killed) ++execution.counts.killed_runs;
      if (shows_latency(run, record.runs)) execution.counts.run_times.add(run);
    }
    execution.violation = model.after_step(record.runs, observe(home));
    execution.steps.push_back(std::move(record));
    if (!final && settings.progress) settings.progress(index + 1);
  }
  if (!execution.violation) execution.violation = model.at_end(spool_rows(home));
  execution.counts.messages = model.messages();
  if (execution.violation && settings.keep_home_on_violation) {
    execution.kept_home = keep(std::move(home));
  }
  execution.elapsed = Clock::now() - start;
  return execution;
}

std::chrono::microseconds measure_runs(const std::optional<std::filesystem::path>& cli) {
  Home home = make_home(1, false);
  ExecutionSettings settings;
  settings.cli = cli;
  std::vector<Clock::duration> durations;
  for (int round = 0; round < 3; ++round) {
    for (OperationKind kind : {OperationKind::deliver, OperationKind::hook_check}) {
      Operation operation;
      operation.kind = kind;
      operation.sender = "friend";
      operation.body = "measuring";
      Clock::time_point start = Clock::now();
      run_operation(home, operation, settings, settings.run_limit);
      durations.push_back(Clock::now() - start);
    }
  }
  std::sort(durations.begin(), durations.end());
  return std::chrono::duration_cast<std::chrono::microseconds>(durations[durations.size() / 2]);
}

}  // namespace

Execution execute(const Plan& plan, const ExecutionSettings& settings) {
  return with_soak_errors([&] { return execute_plan(plan, settings); });
}

std::chrono::microseconds measure_typical_run(const std::optional<std::filesystem::path>& cli) {
  return with_soak_errors([&] { return measure_runs(cli); });
}

}  // namespace soak
