// Shrinks a failing soak plan to the smallest one found that still breaks a promise of the same
// promise. A round drops steps (halves first, then ever smaller runs of them, down to single
// steps), then single operations of a step (fewer threads), then kills, then delays, then the
// filler around each message's token (all at once first, then one by one). Rounds repeat until one
// makes no progress; only then are pieces cut out of the text around each token, since every cut
// costs a run. It ends when a round makes no progress after the cuts, or when `attempt_limit`
// executions have been spent. A round without progress has tried every single removal on the plan
// it returns, so that plan is 1-minimal: without any one of its steps, operations, kills or
// delays, and with any one body cut to its token, it no longer fails.
//
// A failure that depends on timing may not happen on every run of a plan that can break the
// promise, so a candidate that fails is proof and one that does not is only a hint. So the plan
// that a round leaves is run a few times more to see how often it fails. Unless it failed every
// time and `depends_on_timing` is false, a last round (without cuts) gives each candidate as many
// runs as a failure that often needs to show at least once with odds of 49 to 1 (at most 12);
// the plan is 1-minimal only once that round, too, has made no progress.
//
// `run` executes a candidate keeping its home when it fails. An execution owns its kept home, so
// the home of every failing execution that is superseded, and of every one that fails in another
// way, goes with it: only the returned execution's home remains.
#pragma once

#include <cstddef>
#include <functional>

#include "soak/execution.h"
#include "soak/plan.h"

namespace soak {

struct ShrinkSettings {
  // The most executions shrinking may spend.
  std::size_t attempt_limit = 400;
  // The failure did not come back the same way on a replay: it may not happen on every run of a
  // plan that can break the promise.
  bool depends_on_timing = false;
};

struct Shrunk {
  Plan plan;
  Execution execution;
  // Executions spent.
  std::size_t attempts = 0;
  // A whole round of single removals, at the last round's tries each, made no progress; false
  // when the attempt limit came first.
  bool one_minimal = false;
  // Runs of each candidate in the last round.
  std::size_t confirming_tries = 1;
};

Shrunk shrink(Plan plan, Execution failing, const std::function<Execution(const Plan&)>& run,
              const ShrinkSettings& settings);

// The plan cut after the last of its steps that the execution ran.
Plan cut_after_last_run_step(Plan plan, const Execution& execution);

}  // namespace soak
