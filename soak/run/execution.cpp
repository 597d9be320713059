#include "soak/run/execution.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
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
  // Where a platform has no such output, the pipe a host gives most, or its reader gone.
  auto where_available = [](driver::OutputTarget target, driver::OutputTarget otherwise) {
    return driver::is_available(target) ? target : otherwise;
  };
  switch (output) {
    case Operation::Output::readable:
      return driver::OutputTarget::pipe;
    case Operation::Output::closed_reader:
      return driver::OutputTarget::closed_pipe;
    case Operation::Output::file:
      return where_available(driver::OutputTarget::file, driver::OutputTarget::pipe);
    case Operation::Output::socket:
      return where_available(driver::OutputTarget::socket, driver::OutputTarget::pipe);
    case Operation::Output::closed_socket:
      return where_available(driver::OutputTarget::closed_socket,
                             driver::OutputTarget::closed_pipe);
    case Operation::Output::full_pipe:
      return where_available(driver::OutputTarget::full_pipe, driver::OutputTarget::pipe);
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

// `payload`, a JSON object, with a prompt before its fields that makes it host_payload_bytes long,
// so that a hook that reads less finds no session id.
std::string padded_payload(const std::string& payload) {
  const std::string prompt_start = "{\"prompt\":\"";
  const std::string prompt_end = "\",";
  std::size_t fixed = prompt_start.size() + prompt_end.size() + payload.size() - 1;
  std::string padded = prompt_start;
  padded.append(host_payload_bytes - fixed, 'p');
  return padded + prompt_end + payload.substr(1);
}

CliCall call_for(const Home& home, const Operation& operation,
                 const std::optional<std::filesystem::path>& cli) {
  CliCall call{driver::cli_command(home.home.path()), {}};
  driver::Command& command = call.command;
  if (cli) command.program = *cli;
  if (home.trel != home.home.path() / ".trel") {
    command.environment.emplace_back("TREL_HOME", io::utf8_text(home.trel));
  }
  if (operation.no_home) command.removed_variables = {"TREL_HOME", "HOME", "USERPROFILE"};
  command.arguments = {std::string(kind_row(operation.kind).name)};
  if (operation.kind == OperationKind::deliver) {
    std::string recipient =
        operation.recipient.empty() ? agent_name(operation.agent) : operation.recipient;
    command.arguments.push_back(recipient);
    if (operation.command_line != Operation::CommandLine::no_sender) {
      command.arguments.push_back(operation.sender);
    }
    if (operation.command_line == Operation::CommandLine::extra_argument) {
      command.arguments.push_back("extra-argument");
    }
    if (operation.command_line == Operation::CommandLine::unknown_subcommand) {
      command.arguments[0] = std::string(unknown_subcommand);
    }
    if (operation.command_line == Operation::CommandLine::no_subcommand) command.arguments.clear();
    call.input = operation.body;
    if (operation.input == Operation::Input::closed) {
      command.input_source = driver::InputSource::closed;
    }
    if (operation.input == Operation::Input::unreadable) {
      command.input_source = driver::InputSource::unreadable;
    }
    return call;
  }
  const std::string session = operation.empty_session ? "" : session_id(operation.session);
  if (!operation.payload_only) command.environment.emplace_back("VORN_SESSION_ID", session);
  call.input = operation.kind == OperationKind::hook_idle ? driver::hook_idle_payload(session)
                                                          : driver::hook_check_payload(session);
  if (operation.long_payload) call.input = padded_payload(call.input);
  // Where a terminal cannot be given, the payload comes as usual.
  if (operation.terminal_input && driver::is_available(driver::InputSource::terminal)) {
    command.input_source = driver::InputSource::terminal;
    call.input.clear();
  }
  // A host that gives no input: the session id is in VORN_SESSION_ID alone, and the CLI's first
  // file may get the lowest descriptor, standard input's.
  if (operation.input == Operation::Input::closed) {
    command.input_source = driver::InputSource::closed;
    call.input.clear();
  }
  if (operation.input_kept_open && driver::is_available(driver::InputSource::kept_open)) {
    command.input_source = driver::InputSource::kept_open;
  }
  command.output_target = output_target(operation.output);
  return call;
}

RunRecord run_operation(const Home& home, const Operation& operation,
                        const ExecutionSettings& settings, std::chrono::milliseconds run_limit) {
  auto [command, input] = call_for(home, operation, settings.cli);
  if (operation.read_delay_permille) {
    command.output_read_delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        settings.typical_run * *operation.read_delay_permille / 1000);
  }
  if (operation.late_read_permille) {
    command.output_read_delay += settings.busy_wait * *operation.late_read_permille / 1000;
  }
  // The time hook_soak leaves the output unread is the host's, not the CLI's, and the time a pause
  // holds the run stopped is the machine's.
  std::chrono::milliseconds paused_for(0);
  if (operation.pause_permille && operation.pause_length_permille && driver::can_pause()) {
    command.pause = driver::Pause{settings.typical_run * *operation.pause_permille / 1000,
                                  settings.typical_run * *operation.pause_length_permille / 1000};
    paused_for = std::chrono::ceil<std::chrono::milliseconds>(command.pause->length);
  }
  const std::chrono::milliseconds limit_with_delay =
      run_limit + command.output_read_delay + paused_for;
  command.time_limit = limit_with_delay;
  bool planned_kill = false;
  if (operation.kill_permille) {
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        settings.typical_run * *operation.kill_permille / 1000);
    limit = std::max(limit, std::chrono::milliseconds(1));
    planned_kill = limit < limit_with_delay;
    command.time_limit = std::min(limit, limit_with_delay);
  }
  command.kept_output_bytes = settings.kept_output_bytes;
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
  record.stdout_bytes_dropped = raw.stdout_bytes_cut;
  record.stderr_bytes_dropped = raw.stderr_bytes_cut;
  if (raw.timed_out && planned_kill) record.killed = true;
  if (raw.timed_out && !planned_kill) record.overran = run_limit;
  return record;
}

// Operations 1 and on, each on a thread of its own, with the spool of operation 0's agent held
// locked: taken before the runs start and held until they have all ended, or past their limit,
// so that a CLI that waits for the lock without end is caught at its limit with the lock held;
// or, with a share of the busy wait, let go once it has passed.
void run_beside_held_spool(const Home& home, const std::vector<Operation>& operations,
                           std::chrono::milliseconds run_limit, std::chrono::milliseconds busy_wait,
                           const std::function<void(std::size_t)>& run_one) {
  std::shared_ptr<void> held = hold_for_runs(home, operations[0]);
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
  const std::chrono::milliseconds held_for = operations[0].hold_permille
                                                 ? busy_wait * *operations[0].hold_permille / 1000
                                                 : run_limit + std::chrono::milliseconds(500);
  std::unique_lock lock(mutex);
  ended.wait_for(lock, held_for, [&] { return running == 0; });
  lock.unlock();
  held.reset();
}

bool beside_late_host(const Step& step) {
  return std::any_of(step.operations.begin(), step.operations.end(),
                     [](const Operation& operation) { return operation.late_read_permille; });
}

// Hooks act on the agent their session is registered with now.
std::vector<Operation> as_registered_now(const Home& home, std::vector<Operation> operations) {
  for (Operation& operation : operations) {
    if (operation.empty_session || operation.no_home) continue;
    if (operation.by_agent) {
      operation.session = home.session_of[operation.agent];
    } else if (is_hook(operation.kind)) {
      operation.agent = home.owner[operation.session];
    }
  }
  return operations;
}

// `run_one` of operations 1 and on, each on a thread of its own, and of operation 0 on this one
// unless `from_one`.
void run_each_at_once(std::size_t count, bool from_one,
                      const std::function<void(std::size_t)>& run_one) {
  std::vector<std::jthread> threads;
  for (std::size_t index = 1; index < count; ++index) threads.emplace_back(run_one, index);
  if (!from_one && count > 0) run_one(0);
}

// Operations 1 and on, with the state operation 0 leaves made before they start and undone once
// they have all ended.
void run_beside_state(const Home& home, const std::vector<Operation>& operations,
                      const std::function<void(std::size_t)>& run_one) {
  make_state(home, operations[0]);
  run_each_at_once(operations.size(), true, run_one);
  undo_state(home, operations[0]);
}

// Where the step's first operation stands in it, which is how the whole step runs.
Placement placement_of(const std::vector<Operation>& operations) {
  return operations.empty() ? Placement::among_runs : kind_row(operations[0].kind).placement;
}

std::vector<RunRecord> run_step(Home& home, const Step& step, const ExecutionSettings& settings) {
  const Placement placement = placement_of(step.operations);
  if (placement == Placement::alone) return {do_own(home, step.operations[0])};
  std::vector<Operation> operations = as_registered_now(home, step.operations);
  // A run that meets a held spool may spend the CLI's whole busy wait on it before its own time,
  // and so may one that meets a check whose host reads late.
  const bool holds_lock = placement == Placement::lock_before_runs;
  const std::chrono::milliseconds run_limit =
      settings.run_limit +
      (holds_lock || beside_late_host(step) ? settings.busy_wait : std::chrono::milliseconds(0));
  std::vector<RunRecord> runs(operations.size());
  std::vector<std::exception_ptr> errors(operations.size());
  std::function<void(std::size_t)> run_one = [&](std::size_t index) {
    try {
      if (operations[index].delay_permille) {
        std::this_thread::sleep_for(settings.typical_run * *operations[index].delay_permille /
                                    1000);
      }
      const Operation& operation = operations[index];
      runs[index] = runs_cli(operation.kind) ? run_operation(home, operation, settings, run_limit)
                                             : do_own(home, operation);
    } catch (...) {
      errors[index] = std::current_exception();
    }
  };
  if (holds_lock) {
    runs[0] = nothing_ran(operations[0]);
    run_beside_held_spool(home, operations, run_limit, settings.busy_wait, run_one);
  } else if (placement == Placement::before_runs) {
    runs[0] = nothing_ran(operations[0]);
    run_beside_state(home, operations, run_one);
  } else {
    run_each_at_once(operations.size(), false, run_one);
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
// output read at once, and no spool held and no host reading late beside it.
bool shows_latency(const RunRecord& run, const std::vector<RunRecord>& step) {
  if (run.killed || run.overran || run.operation.read_delay_permille ||
      run.operation.pause_permille) {
    return false;
  }
  for (const RunRecord& beside : step) {
    if (beside.operation.late_read_permille) return false;
  }
  return step.empty() || kind_row(step[0].operation.kind).placement != Placement::lock_before_runs;
}

// A check shows at most about a mebibyte of bodies, or one longer body alone, and a body of markup
// grows about sixfold in a hook's JSON: eight times that is more than any output that shows
// messages needs, and a CLI that writes gigabytes costs no more.
std::size_t kept_output_bytes(const Plan& plan, std::size_t most) {
  std::size_t longest = 0;
  for (const Step& step : plan.steps) {
    for (const Operation& operation : step.operations) {
      longest = std::max(longest, operation.body.size());
    }
  }
  return std::min(most, 8 * ((std::size_t{1} << 20) + longest));
}

// Once a step is judged its runs' outputs are only reported, by their first kilobyte (and a few
// bytes, so that a character cut there is cut as before) and their length: a long sequence of a
// CLI that writes megabytes a run holds no more than that of each.
void let_go_of_outputs(std::vector<RunRecord>& runs) {
  constexpr std::size_t reported = 1024 + 4;
  for (RunRecord& run : runs) {
    for (auto [text, dropped] : {std::pair{&run.stdout_text, &run.stdout_bytes_dropped},
                                 std::pair{&run.stderr_text, &run.stderr_bytes_dropped}}) {
      if (text->size() <= reported) continue;
      *dropped += text->size() - reported;
      text->resize(reported);
      text->shrink_to_fit();
    }
  }
}

// One of the hook-checks after the plan: of `agent`, by whichever session it has by now.
Operation last_check(const Home& home, std::size_t agent) {
  Operation check;
  check.kind = OperationKind::hook_check;
  check.agent = agent;
  check.session = home.session_of[agent];
  return check;
}

// The step's operations of the plan, its runs of the CLI, those killed and their run times.
void count_runs(const StepRecord& record, RunCounts& counts) {
  for (const RunRecord& run : record.runs) {
    if (!record.final) ++counts.operations;
    if (!runs_cli(run.operation.kind)) continue;
    ++counts.cli_runs;
    if (run.killed) ++counts.killed_runs;
    if (shows_latency(run, record.runs)) counts.run_times.add(run);
  }
}

Execution execute_plan(const Plan& plan, const ExecutionSettings& given) {
  ExecutionSettings settings = given;
  settings.kept_output_bytes = kept_output_bytes(plan, given.kept_output_bytes);
  Clock::time_point start = Clock::now();
  auto made_with = [&](InputClass input_class) {
    return plan.host_profile && std::find(plan.left_out.begin(), plan.left_out.end(),
                                          input_class) == plan.left_out.end();
  };
  Home home = make_home(plan.agents, plan.host_profile, made_with(InputClass::empty_sessions),
                        made_with(InputClass::long_paths), made_with(InputClass::long_records));
  Model model(plan.agents, observe(home), plan.host_profile, plan.skipped_promises, plan.share);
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
    if (!final && settings.deadline && Clock::now() >= *settings.deadline) {
      execution.cut_at_deadline = true;
      execution.counts.messages = model.messages();
      execution.elapsed = Clock::now() - start;
      return execution;
    }
    Step step;
    if (final) {
      if (last_checks > 0 &&
          (!model.left_for_next_check(agent) || last_checks > model.messages())) {
        ++agent;
        last_checks = 0;
      }
      if (agent >= plan.agents) break;
      step.operations.push_back(last_check(home, agent));
      ++last_checks;
    }
    StepRecord record{run_step(home, final ? step : plan.steps[index], settings), final};
    count_runs(record, execution.counts);
    execution.violation = model.after_step(record.runs, observe(home));
    let_go_of_outputs(record.runs);
    execution.steps.push_back(std::move(record));
    if (!final && settings.progress) settings.progress(index + 1, execution.counts);
  }
  if (!execution.violation) execution.violation = model.at_end(spool_rows(home));
  execution.counts.messages = model.messages();
  if (execution.violation && settings.keep_home_on_violation) {
    execution.kept_home = keep(std::move(home));
  }
  execution.elapsed = Clock::now() - start;
  return execution;
}

std::chrono::microseconds measure_runs(const std::optional<std::filesystem::path>& cli,
                                       std::chrono::milliseconds run_limit) {
  Home home = make_home(1, false);
  ExecutionSettings settings;
  settings.cli = cli;
  // A runaway's output is not what is measured.
  settings.kept_output_bytes = std::size_t{1} << 20;
  std::vector<Clock::duration> durations;
  // All of them within one run limit: a CLI that does not return costs that, not six of it.
  const Clock::time_point give_up = Clock::now() + run_limit;
  for (int round = 0; round < 3 && Clock::now() < give_up; ++round) {
    for (OperationKind kind : {OperationKind::deliver, OperationKind::hook_check}) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
      if (left.count() <= 0) break;
      Operation operation;
      operation.kind = kind;
      operation.sender = "friend";
      operation.body = "measuring";
      Clock::time_point start = Clock::now();
      RunRecord run = run_operation(home, operation, settings, left);
      durations.push_back(Clock::now() - start);
      if (run.overran) break;
    }
  }
  std::sort(durations.begin(), durations.end());
  return std::chrono::duration_cast<std::chrono::microseconds>(durations[durations.size() / 2]);
}

}  // namespace

Execution execute(const Plan& plan, const ExecutionSettings& settings) {
  return with_soak_errors([&] { return execute_plan(plan, settings); });
}

std::chrono::microseconds measure_typical_run(const std::optional<std::filesystem::path>& cli,
                                              std::chrono::milliseconds run_limit) {
  return with_soak_errors([&] { return measure_runs(cli, run_limit); });
}

}  // namespace soak
