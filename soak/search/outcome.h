// What a search or a replay came to, as data: the figures of what ran and, for a broken promise,
// the counterexample with how it was found and shrunk. Nothing here is text; report/ makes the
// formats of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "soak/options.h"
#include "soak/run/execution.h"
#include "soak/search/plan_file.h"

namespace soak {

// What the sequences of a run did, summed: what ran, not what was planned, so that a sequence
// that broke a promise at its step 8, or was left there, counts 8 steps.
struct Totals {
  // The sequences that ran, whole or in part.
  std::size_t seeds = 0;
  // Of the plans, the steps that ran; the last hook-checks after a plan are runs, not steps.
  std::size_t steps = 0;
  RunCounts counts = {};
  // From the first sequence's start to the last one's end.
  std::chrono::steady_clock::duration elapsed{};
  // The seeds of the sequences that ran, in the order they began.
  std::vector<std::uint64_t> seeds_run = {};
  // The sequences of a timed run stopped at its deadline, by seed in the order they stopped, with
  // the steps each ran: a prefix of its plan.
  std::vector<std::pair<std::uint64_t, std::size_t>> cut_at_deadline = {};

  void add(const Execution& execution);
};

// A broken promise as it is reported: the sequence shown and how it came about.
struct Counterexample {
  // The command line that replays it: one seed, without a timed run's duration and jobs.
  Options options;
  // The sequence shown, shrunk or as it first ran, up to the broken promise; its home kept.
  Execution execution;
  // Of the plan up to the broken promise, as first found and as shown.
  std::size_t original_steps = 0;
  std::size_t original_operations = 0;
  std::size_t shown_steps = 0;
  std::size_t shown_operations = 0;
  // A replay broke the same promise again, and it was shrunk.
  bool confirmed = false;
  // The time the replays and the shrinking were given.
  std::chrono::seconds shrink_time{};
  // Shrinking: the executions it spent of the most it might, whether it ended on a 1-minimal
  // sequence or else whether the shrink time ran out first, how long it took, and how often it
  // ran each candidate in its last round.
  std::size_t shrink_attempts = 0;
  std::size_t attempt_limit = 0;
  bool one_minimal = false;
  bool out_of_time = false;
  std::chrono::steady_clock::duration shrink_elapsed{};
  std::size_t confirming_tries = 1;
  // How long the first run took to break the promise.
  std::chrono::steady_clock::duration found_after{};
  // The sequence shown as a plan file holds it, and the one written beside the kept home, as the
  // report names it (empty when none was).
  PlanFile plan = {};
  std::string plan_file = {};
};

// What a run that keeps its counterexamples (`--examples DIR`) did with them.
struct ExamplesSummary {
  std::string folder;
  // The saved plans replayed before the search, and of them those that held and were moved to
  // fixed/.
  std::size_t replayed = 0;
  std::size_t fixed = 0;
  // Where this run's counterexample was saved, when it found one.
  std::string saved = {};
};

// A search: one seed, or seed after seed for the options' duration.
struct SearchOutcome {
  // The program and the CLI, as the replay commands and the reports name them.
  std::string program;
  std::string cli;
  std::uint64_t first_seed = 0;
  std::size_t jobs = 1;
  Totals totals = {};
  // The whole search, its replays and shrinking included.
  std::chrono::steady_clock::duration elapsed{};
  // Set when a promise was broken.
  std::optional<Counterexample> counterexample = {};
  // Set with --examples.
  std::optional<ExamplesSummary> examples = {};
};

// A plan file run again: the last execution (the one that broke a promise, or the last that held,
// its home kept when it broke one), how many tries it took of the most allowed, and the promise
// the file recorded.
struct ReplayOutcome {
  std::string cli;
  std::string plan_file;
  std::string recorded_promise;
  Execution execution;
  std::size_t tries = 0;
  std::size_t most_tries = 0;
  // What the plan file judges: with the host profile or not, and the promises it skips.
  bool host_profile = false;
  std::vector<std::string> skipped_promises = {};
};

// A run cut short by an interrupt: the CLI it checked, as the reports name it, where it stood
// (`place`: "seed 7, step 412 of 1500"; empty before any sequence began) and how long it ran.
struct Interruption {
  std::string cli;
  std::string place;
  std::chrono::steady_clock::duration elapsed{};
};

}  // namespace soak
