// Runs a soak plan against the CLI under test in one isolated home and checks every step against
// the model (model.h).
//
// The home holds one registered agent per agent of the plan, each with one message file in its
// inbox. The steps run in order; the operations of a step each on a thread of their own, all
// waited for before the step's files are read. After the plan, every agent's session gets a last
// hook-check, one step each, so that every promised message has had its chance to be shown. The
// run stops at the first violation.
//
// Every run of the CLI goes through the driver's `run_cli`, traced as the program's settings say
// and limited to `run_limit`; a run with a kill share is killed sooner: at that share of
// `typical_run`, and at least a millisecond. A run may leave its input unread. A step that holds
// a spool takes its write lock before its runs start and keeps it until they have all ended, or
// for `busy_wait` and `run_limit` and half a second more; its runs are limited to `busy_wait` plus
// `run_limit`, as are the runs of a step with a hook-check whose output is read a share of
// `busy_wait` late, since they may wait for it. Failures of
// hook_soak's own work (the home, the spool, starting the CLI) raise SoakError; what the CLI does
// is never such a failure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "fixture/temp_home.h"
#include "soak/error.h"
#include "soak/plan/plan.h"
#include "soak/promises/model.h"
#include "soak/run/run_times.h"

namespace soak {

struct StepRecord {
  std::vector<RunRecord> runs;
  // One of the last hook-checks after the plan.
  bool final = false;
};

struct Execution {
  // The steps that ran, the one that broke a promise last.
  std::vector<StepRecord> steps;
  std::optional<Violation> violation;
  RunCounts counts;
  std::chrono::steady_clock::duration elapsed{};
  // The home, moved out of the way, when it was kept; released with the execution unless let be.
  std::optional<fixture::TempHome> kept_home;
  // Left between two steps at the caller's request, its promises unchecked.
  bool abandoned = false;
  // Stopped between two steps at the settings' deadline: what ran is a prefix of its plan, each of
  // its steps checked, without the last hook-checks and the checks at the end.
  bool cut_at_deadline = false;
};

struct ExecutionSettings {
  // The CLI to run; without it, the one the program was built with (driver::cli_path).
  std::optional<std::filesystem::path> cli;
  std::chrono::microseconds typical_run{10000};
  // No run of the CLI may last longer: a hook that never returns blocks its host at every prompt.
  std::chrono::milliseconds run_limit{5000};
  // How long the CLI waits for a spool that another writer holds. Runs beside a held spool may
  // take that much longer than `run_limit`, and the spool is held longer still.
  std::chrono::milliseconds busy_wait{5000};
  // The most bytes of each output of a run that are kept; the rest is read and counted. Each
  // sequence bounds it further by its longest body (execute).
  std::size_t kept_output_bytes = std::size_t{64} << 20;
  // Moves the home out of the way of its removal when a promise is broken.
  bool keep_home_on_violation = false;
  // Called after each step of the plan with the number of steps done and the counts of what ran
  // so far.
  std::function<void(std::size_t, const RunCounts&)> progress;
  // Read before each step: once it holds, the execution is abandoned and its home removed, since
  // another sequence beside it has already broken a promise.
  const std::atomic<bool>* abandon = nullptr;
  // Read before each step of the plan: once it has passed, the execution is cut there.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

Execution execute(const Plan& plan, const ExecutionSettings& settings);

// The median duration of a few deliveries and checks of `cli` (else the CLI built in) in a home
// of their own, all of them within `run_limit`: a CLI that does not return is timed by what it
// took until then.
std::chrono::microseconds measure_typical_run(
    const std::optional<std::filesystem::path>& cli = {},
    std::chrono::milliseconds run_limit = std::chrono::milliseconds(5000));

}  // namespace soak
