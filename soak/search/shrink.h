// Shrinks a failing soak plan to the smallest one found that still breaks a promise of the same
// promise. A round drops steps (halves first, then ever smaller runs of them, down to single
// steps), then single operations of a step (fewer threads), then kills, then delays, then the
// filler around each message's token (all at once first, then one by one), then each field of an
// operation made plainer (the host's ways of running a hook back to the plain ones, a sender to
// the plainest, the agent and session it names to the first), then the agents that no operation
// names. Rounds repeat until one
// makes no progress; only then are pieces cut out of the text around each token, since every cut
// costs a run. It ends when a round makes no progress after the cuts, or when `attempt_limit`
// executions have been spent or `time_limit` has passed (checked before each run: a run under way
// ends first). Whichever way it ends, the plan it returns is the smallest that failed, with the
// execution in which it did. A round without progress has tried every single removal on the plan
// it returns, so that plan is 1-minimal: without any one of its steps, operations, kills or
// delays, with any one body cut to its token, any one field of an operation made plainer, or one
// agent fewer, it no longer fails.
//
// A failure that depends on timing may not happen on every run of a plan that can break the
// promise, so a candidate that fails is proof and one that does not is only a hint. So the plan
// that a round leaves is run a few times more to see how often it fails. Unless it failed every
// time and `depends_on_timing` is false, a last round (without cuts) gives each candidate as many
// runs as a failure that often needs to show at least once with odds of 49 to 1 (at most 12);
// the plan is 1-minimal only once that round, too, has made no progress. The runs of one
// candidate there, and the runs that tell the rate, go `jobs` at once: a race's runs are
// independent, and each waits mostly on the CLI.
//
// `run` executes a candidate keeping its home when it fails; with `jobs` above one it is called
// from several threads at once. An execution owns its kept home, so
// the home of every failing execution that is superseded, and of every one that fails in another
// way, goes with it: only the returned execution's home remains.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "soak/plan/plan.h"
#include "soak/run/execution.h"

namespace soak {

struct ShrinkSettings {
  // The most executions shrinking may spend.
  std::size_t attempt_limit = 400;
  // The failure did not come back the same way on a replay: it may not happen on every run of a
  // plan that can break the promise.
  bool depends_on_timing = false;
  // Without it, only the attempt limit ends shrinking early.
  std::optional<std::chrono::steady_clock::duration> time_limit = std::nullopt;
  // Runs of one candidate at once, when it gets several.
  std::size_t jobs = 1;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

struct Shrunk {
  Plan plan;
  Execution execution;
  // Executions spent.
  std::size_t attempts = 0;
  // A whole round of single removals, at the last round's tries each, made no progress; false
  // when the attempt limit or the time limit came first.
  bool one_minimal = false;
  // The time limit came first.
  bool out_of_time = false;
  std::chrono::steady_clock::duration elapsed{};
  // Runs of each candidate in the last round.
  std::size_t confirming_tries = 1;
};

Shrunk shrink(Plan plan, Execution failing, const std::function<Execution(const Plan&)>& run,
              const ShrinkSettings& settings);

// The plan cut after the last of its steps that the execution ran.
Plan cut_after_last_run_step(Plan plan, const Execution& execution);

}  // namespace soak
