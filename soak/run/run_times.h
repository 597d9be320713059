// The figures of a soak run: how many runs it made, and how long the CLI's runs took, by
// subcommand, for the figures an author reads to see a slow hook. Only the runs whose time is the
// CLI's own count: the caller leaves out those killed or ended at the limit, those whose output was
// read late, and those beside a held spool.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <vector>

#include "soak/promises/facts.h"

namespace soak {

// Milliseconds per run, by the kind of operation that ran the CLI.
struct RunTimes {
  std::map<OperationKind, std::vector<double>> by_kind;

  // A run of another kind (a seeded row, a moved session, a held spool) is no run of the CLI.
  void add(const RunRecord& run);
  void add(const RunTimes& other);
  // Empty for a kind without runs.
  const std::vector<double>& of(OperationKind kind) const;
};

// What the runs of a sequence came to; a timed run sums them over its sequences.
struct RunCounts {
  std::size_t operations = 0;
  std::size_t messages = 0;
  std::size_t cli_runs = 0;
  std::size_t killed_runs = 0;
  RunTimes run_times;

  void add(const RunCounts& other);
};

// Runs of the CLI per second over `elapsed`; 0 before any time has passed.
double runs_per_second(const RunCounts& counts, std::chrono::steady_clock::duration elapsed);

// The nearest-rank `share` (0.5 for the median, 0.99 for the 99th percentile) of `values`, which
// must not be empty: always one of the measured values, never an average of two.
double percentile(std::vector<double> values, double share);

}  // namespace soak
