/*
 * Sorts the run times into one list for each of three kinds of CLI run, and adds up the counts and
 * lists of several runs. RunCounts::add passes the times on to RunTimes::add, which appends them
 * unsorted; percentile does its own sorting.
 */
#include "soak/run_times.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

namespace soak {

void RunTimes::add(const RunRecord& run) {
  double milliseconds = std::chrono::duration<double, std::milli>(run.run_time).count();
  switch (run.operation.kind) {
    case OperationKind::deliver:
      deliver.push_back(milliseconds);
      break;
    case OperationKind::hook_check:
      hook_check.push_back(milliseconds);
      break;
    case OperationKind::hook_idle:
      hook_idle.push_back(milliseconds);
      break;
    // These kinds leave the three lists as they are, so their times do not enter the CLI's
    // figures.
    case OperationKind::seed_row:
    case OperationKind::move_session:
    case OperationKind::hold_spool_lock:
      break;
  }
}

void RunTimes::add(const RunTimes& other) {
  deliver.insert(deliver.end(), other.deliver.begin(), other.deliver.end());
  hook_check.insert(hook_check.end(), other.hook_check.begin(), other.hook_check.end());
  hook_idle.insert(hook_idle.end(), other.hook_idle.begin(), other.hook_idle.end());
}

void RunCounts::add(const RunCounts& other) {
  operations += other.operations;
  messages += other.messages;
  cli_runs += other.cli_runs;
  killed_runs += other.killed_runs;
  run_times.add(other.run_times);
}

double runs_per_second(const RunCounts& counts, std::chrono::steady_clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  // A zero duration would otherwise divide by zero.
  return seconds > 0 ? static_cast<double>(counts.cli_runs) / seconds : 0.0;
}

double percentile(std::vector<double> values, double share) {
  // `values` is a copy, so the caller's order stays. The smallest rank covering the share is
  // taken: of 4 values, 0.5 gives rank 2, index 1, the lower of the middle two.
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace soak
