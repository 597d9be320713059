#include "soak/execution.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "driver/cli.h"
#include "fixture/file_system.h"
#include "fixture/files.h"
#include "fixture/perch.h"
#include "fixture/temp_home.h"
#include "harness/case_failure.h"
#include "harness/utf8.h"
#include "io/path_text.h"
#include "spool/spool.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

struct Texts {
  std::string_view spawn_failure;
  std::string_view wait_failure;
};

Texts texts_of(OperationKind kind) {
  switch (kind) {
    case OperationKind::deliver:
      return {"failed to spawn deliver", "failed to wait on deliver"};
    case OperationKind::hook_idle:
      return {"failed to spawn hook-idle", "failed to wait on hook-idle"};
    case OperationKind::hook_check:
    case OperationKind::seed_row:
    case OperationKind::move_session:
    case OperationKind::hold_spool_lock:
      break;
  }
  return {"failed to spawn hook-check", "failed to wait on hook-check"};
}

std::optional<std::string> read_optional_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

struct Home {
  fixture::TempHome home;
  // What the agents are registered under (its ".trel" is TREL_HOME), and TREL_HOME itself.
  std::filesystem::path registry;
  std::filesystem::path trel;
  std::vector<std::filesystem::path> perches;
  // The agent each session is registered with, and the session of each agent.
  std::vector<std::size_t> owner;
  std::vector<std::size_t> session_of;
};

// Perches that are no agent of the plan, as a real machine has: one without info.json, one whose
// info.json is cut short, one registered with a session of its own.
void add_foreign_perches(const std::filesystem::path& registry) {
  std::filesystem::path bare = fixture::register_agent(registry, "soak-foreign-bare", "none");
  std::error_code error;
  if (!std::filesystem::remove(bare / "info.json", error)) {
    throw SoakError("failed to remove " + io::utf8_text(bare / "info.json") + ": " +
                    error.message());
  }
  std::filesystem::path broken = fixture::register_agent(registry, "soak-foreign-broken", "none");
  fixture::write_file(broken / "info.json", "{\"session_id\": \"soak-ses");
  fixture::register_agent(registry, "soak-foreign-other", "foreign-session");
}

Home make_home(std::size_t agents, bool host) {
  Home made{fixture::setup_home(), {}, {}, {}, {}, {}};
  // With the host profile TREL_HOME lies away from HOME/.trel, as a user may set it.
  made.registry = host ? made.home.path() / "elsewhere" : made.home.path();
  made.trel = made.registry / ".trel";
  if (host) add_foreign_perches(made.registry);
  for (std::size_t agent = 0; agent < agents; ++agent) {
    std::filesystem::path perch =
        fixture::register_agent(made.registry, agent_name(agent), session_id(agent));
    // Something in every inbox, so that a hook that touches it shows.
    fixture::write_file(perch / "inbox" / ("1700000000000000000-" + agent_name(agent) + ".msg"),
                        "{\"from\":\"poller\",\"body\":\"waiting in the inbox\"}");
    made.perches.push_back(std::move(perch));
    made.owner.push_back(agent);
    made.session_of.push_back(agent);
  }
  return made;
}

HomeFiles observe(const Home& home) {
  HomeFiles files;
  for (const std::filesystem::path& perch : home.perches) {
    PerchFiles perch_files;
    perch_files.has_messages = fixture::exists(perch / ".has-messages");
    perch_files.idle_ready = fixture::exists(perch / ".idle-ready");
    std::vector<std::string> names;
    fixture::list_directory(perch / "inbox", names);
    std::sort(names.begin(), names.end());
    for (std::string& name : names) {
      std::string content = read_optional_file(perch / "inbox" / name).value_or("");
      perch_files.inbox.emplace_back(std::move(name), std::move(content));
    }
    files.perches.push_back(std::move(perch_files));
  }
  files.session_cache = read_optional_file(home.trel / "vornery" / ".session-cache");
  return files;
}

// Every row of a spool, by body and delivered flag; none when there is no spool or no table in it
// (what a CLI left behind is judged, not refused).
std::vector<SpoolRow> spool_rows(const std::filesystem::path& database) {
  std::vector<SpoolRow> rows;
  if (!fixture::exists(database)) return rows;
  spool::SpoolConnection connection = spool::open_spool(database);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection.get(), "SELECT body, delivered FROM messages", -1, &raw,
                         nullptr) != SQLITE_OK) {
    return rows;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    const auto* body = static_cast<const char*>(sqlite3_column_blob(statement.get(), 0));
    int size = sqlite3_column_bytes(statement.get(), 0);
    rows.push_back(SpoolRow{body == nullptr ? std::string() : std::string(body, size),
                            sqlite3_column_int64(statement.get(), 1)});
  }
  return rows;
}

std::string hook_payload(const Operation& operation) {
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id(operation.session);
  if (operation.kind == OperationKind::hook_idle) payload["hook_event_name"] = "Stop";
  return payload.dump();
}

RunRecord seed_row(const Home& home, const Operation& operation) {
  const std::filesystem::path& perch = home.perches[operation.agent];
  {
    spool::SpoolConnection connection = spool::open_spool(perch / "spool.db");
    spool::create_messages_table(connection);
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    switch (operation.ttl) {
      case Operation::Ttl::none:
        spool::insert_message(connection, operation.sender, operation.body, 0, 0);
        break;
      case Operation::Ttl::fresh:
        spool::insert_message(connection, operation.sender, operation.body, now, 3600);
        break;
      case Operation::Ttl::expired:
        spool::insert_message(connection, operation.sender, operation.body, now - 7200, 60);
        break;
    }
  }
  fixture::write_file(perch / ".has-messages", "");
  return RunRecord{operation, 0, "", "", false, std::nullopt, {}};
}

// The session moves to the operation's agent, and the session that agent had to the session's
// old agent: both records rewritten, so every agent keeps exactly one session.
RunRecord move_session(Home& home, const Operation& operation) {
  std::size_t from = home.owner[operation.session];
  std::size_t swapped = home.session_of[operation.agent];
  if (from != operation.agent) {
    fixture::register_agent(home.registry, agent_name(operation.agent),
                            session_id(operation.session));
    fixture::register_agent(home.registry, agent_name(from), session_id(swapped));
    home.owner[operation.session] = operation.agent;
    home.owner[swapped] = from;
    home.session_of[operation.agent] = operation.session;
    home.session_of[from] = swapped;
  }
  return RunRecord{operation, 0, "", "", false, std::nullopt, {}};
}

// The spool's write lock, taken as a writer of the CLI's own would take it, and held until the
// lock is released: every other writer meets a busy database meanwhile.
class HeldSpool {
 public:
  explicit HeldSpool(const std::filesystem::path& perch)
      : connection_(spool::open_spool(perch / "spool.db")) {
    spool::create_messages_table(connection_);
    char* message = nullptr;
    if (sqlite3_exec(connection_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, &message) !=
        SQLITE_OK) {
      std::string text = message == nullptr ? "unknown error" : message;
      sqlite3_free(message);
      throw SoakError("failed to lock the spool of " + io::utf8_text(perch) + ": " + text);
    }
  }

 private:
  // Closing it ends the transaction, which wrote nothing.
  spool::SpoolConnection connection_;
};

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

RunRecord run_operation(const Home& home, const Operation& operation,
                        const ExecutionSettings& settings, std::chrono::milliseconds run_limit) {
  if (operation.kind == OperationKind::seed_row) return seed_row(home, operation);
  driver::Command command = driver::cli_command(home.home.path());
  if (home.trel != home.home.path() / ".trel") {
    command.environment.emplace_back("TREL_HOME", io::utf8_text(home.trel));
  }
  std::string input;
  if (operation.kind == OperationKind::deliver) {
    command.arguments = {"deliver", agent_name(operation.agent), operation.sender};
    input = operation.body;
  } else {
    command.arguments = {operation.kind == OperationKind::hook_check ? "hook-check" : "hook-idle"};
    if (!operation.payload_only) {
      command.environment.emplace_back("VORN_SESSION_ID", session_id(operation.session));
    }
    input = hook_payload(operation);
    // Where a terminal cannot be given, the payload comes as usual.
    if (operation.terminal_input && driver::is_available(driver::InputSource::terminal)) {
      command.input_source = driver::InputSource::terminal;
      input.clear();
    }
    command.output_target = output_target(operation.output);
  }
  // A CLI may end without reading its input; it is judged by what it did, like any other run.
  command.input_may_go_unread = true;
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
  Texts texts = texts_of(operation.kind);
  Clock::time_point start = Clock::now();
  driver::RawOutput raw = driver::run_cli(command, input, texts.spawn_failure, texts.wait_failure);
  Clock::duration run_time = Clock::now() - start;
  RunRecord record{operation,
                   raw.exit_code,
                   harness::decode_utf8_lossy(raw.stdout_bytes),
                   harness::decode_utf8_lossy(raw.stderr_bytes),
                   false,
                   std::nullopt,
                   run_time};
  if (raw.timed_out && planned_kill) record.killed = true;
  if (raw.timed_out && !planned_kill) record.overran = run_limit;
  return record;
}

std::vector<RunRecord> run_step(Home& home, const Step& step, const ExecutionSettings& settings) {
  if (step.operations.size() == 1 && step.operations[0].kind == OperationKind::move_session) {
    return {move_session(home, step.operations[0])};
  }
  // Hooks act on the agent their session is registered with now.
  std::vector<Operation> operations = step.operations;
  for (Operation& operation : operations) {
    if (operation.by_agent) {
      operation.session = home.session_of[operation.agent];
    } else if (is_hook(operation.kind)) {
      operation.agent = home.owner[operation.session];
    }
  }
  // A run that meets a held spool may spend the CLI's whole busy wait on it before its own time.
  const bool holds_lock =
      !operations.empty() && operations[0].kind == OperationKind::hold_spool_lock;
  const std::chrono::milliseconds run_limit =
      settings.run_limit + (holds_lock ? settings.busy_wait : std::chrono::milliseconds(0));
  std::vector<RunRecord> runs(operations.size());
  std::vector<std::exception_ptr> errors(operations.size());
  auto run_one = [&](std::size_t index) {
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
    // Taken before the runs start and held until they have all ended, or past their limit, so
    // that a CLI that waits for the lock without end is caught at its limit with the lock held.
    std::optional<HeldSpool> held(std::in_place, home.perches[operations[0].agent]);
    runs[0] = RunRecord{operations[0], 0, "", "", false, std::nullopt, {}};
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = operations.size() - 1;
    {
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
      ended.wait_for(lock, run_limit + std::chrono::milliseconds(500),
                     [&] { return running == 0; });
      lock.unlock();
      held.reset();
    }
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

// Out of the way of the home's removal, beside it: "hook_soak-" and the home's random letters.
std::filesystem::path keep(const fixture::TempHome& home) {
  std::u8string letters = home.path().filename().u8string().substr(4);
  std::filesystem::path kept = home.path().parent_path() / (u8"hook_soak-" + letters);
  std::error_code error;
  std::filesystem::rename(home.path(), kept, error);
  if (error) {
    throw SoakError("failed to keep the home " + io::utf8_text(home.path()) + ": " +
                    error.message());
  }
  return kept;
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
  Model model(plan.agents, observe(home), plan.host);
  Execution execution;
  std::size_t total = plan.steps.size() + plan.agents;
  for (std::size_t index = 0; index < total && !execution.violation; ++index) {
    if (settings.abandon != nullptr && settings.abandon->load()) {
      execution.abandoned = true;
      execution.elapsed = Clock::now() - start;
      return execution;
    }
    bool final = index >= plan.steps.size();
    Step step;
    if (final) {
      // The agent's last hook-check, by whichever session it has by now.
      Operation check;
      check.kind = OperationKind::hook_check;
      check.agent = index - plan.steps.size();
      check.session = home.session_of[check.agent];
      step.operations.push_back(check);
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
  if (!execution.violation) {
    std::vector<std::vector<SpoolRow>> spools;
    for (const std::filesystem::path& perch : home.perches) {
      spools.push_back(spool_rows(perch / "spool.db"));
    }
    execution.violation = model.at_end(spools);
  }
  execution.counts.messages = model.messages();
  if (execution.violation && settings.keep_home_on_violation) {
    execution.kept_home = keep(home.home);
  }
  execution.elapsed = Clock::now() - start;
  return execution;
}

std::chrono::microseconds measure_runs() {
  Home home = make_home(1, false);
  std::vector<Clock::duration> durations;
  for (int round = 0; round < 3; ++round) {
    for (OperationKind kind : {OperationKind::deliver, OperationKind::hook_check}) {
      Operation operation;
      operation.kind = kind;
      operation.sender = "friend";
      operation.body = "measuring";
      Clock::time_point start = Clock::now();
      run_operation(home, operation, ExecutionSettings{}, ExecutionSettings{}.run_limit);
      durations.push_back(Clock::now() - start);
    }
  }
  std::sort(durations.begin(), durations.end());
  return std::chrono::duration_cast<std::chrono::microseconds>(durations[durations.size() / 2]);
}

}  // namespace

void RunCounts::add(const RunCounts& other) {
  operations += other.operations;
  messages += other.messages;
  cli_runs += other.cli_runs;
  killed_runs += other.killed_runs;
  run_times.add(other.run_times);
}

Execution execute(const Plan& plan, const ExecutionSettings& settings) {
  return with_soak_errors([&] { return execute_plan(plan, settings); });
}

std::chrono::microseconds measure_typical_run() { return with_soak_errors(measure_runs); }

}  // namespace soak
