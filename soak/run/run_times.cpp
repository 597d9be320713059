/*
 * Gathers the times of the CLI's runs by kind and sums the figures of several sequences. Each time
 * is kept rather than a running average, because percentile sorts the values and picks one of
 * them.
 */
#include "soak/run/run_times.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

namespace soak {

void RunTimes::add(const RunRecord& run) {
  // Checked before the map is touched, since operator[] would make an entry for a kind that never
  // runs the CLI.
  if (!runs_cli(run.operation.kind)) return;
  by_kind[run.operation.kind].push_back(
      std::chrono::duration<double, std::milli>(run.run_time).count());
}

void RunTimes::add(const RunTimes& other) {
  for (const auto& [kind, values] : other.by_kind) {
    std::vector<double>& mine = by_kind[kind];
    mine.insert(mine.end(), values.begin(), values.end());
  }
}

const std::vector<double>& RunTimes::of(OperationKind kind) const {
  // Static, so that the reference returned for a kind without runs stays valid after the call.
  static const std::vector<double> none;
  auto found = by_kind.find(kind);
  return found == by_kind.end() ? none : found->second;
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
  return seconds > 0 ? static_cast<double>(counts.cli_runs) / seconds : 0.0;
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  // Ranks count from 1: of 10 values, share 0.99 gives 9.9, rounded up to rank 10, index 9. A
  // share of 0 gives rank 0, which is raised to 1 so that the index does not wrap.
  auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace soak
