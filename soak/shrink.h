// Shrinks a failing soak plan to the smallest one found that still breaks a promise of the same
// kind: steps are dropped (halves first, then ever smaller runs of them, down to single steps),
// then single operations of a step (fewer threads), then kills, then the filler around each
// message's token (kills and fillers all at once first, then one by one). The passes repeat
// until none of them makes progress, or until `attempt_limit` executions have been spent.
//
// `run` executes a candidate keeping its home when it fails. The home of every failing execution
// that is superseded, and of every one that fails in another way, is removed, so that only the
// returned execution's home remains.
#pragma once

#include <cstddef>
#include <functional>

#include "soak/execution.h"
#include "soak/plan.h"

namespace soak {

struct Shrunk {
  Plan plan;
  Execution execution;
  std::size_t attempts = 0;
};

Shrunk shrink(Plan plan, Execution failing, const std::function<Execution(const Plan&)>& run,
              std::size_t attempt_limit);

// The plan cut after the last of its steps that the execution ran.
Plan cut_after_last_run_step(Plan plan, const Execution& execution);

}  // namespace soak
