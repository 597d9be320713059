// The text format: what a person reads on a terminal or in a CI log.
#pragma once

#include <string>

#include "soak/options.h"
#include "soak/search/outcome.h"

namespace soak {

// One operation as a report's steps show it: what it does ("deliver soak-agent-01 friend, body
// \"msg000003\"") and how the host runs it (", started at 40% of a typical run").
std::string describe(const Operation& operation);

// A search that held every promise: "hook_soak: seed N: S steps, O operations, M messages, K of R
// runs killed, X runs per second, every promise held" (with " but NAME, NAME (skipped)" when some
// were, and ", with CLASS, CLASS left out" when some classes of input were), or for a timed run
// "hook_soak: N seeds from F, J jobs, T s: ..." likewise; then "hook latency: deliver median A ms,
// 99th percentile B ms (N runs); hook-check ...; hook-idle ..." (a subcommand without runs says
// "no runs"). A search that broke one: failure_text. With --examples, then "examples in DIR: N
// replayed, M fixed (moved to fixed/)", and "; this counterexample saved as PATH" when it was.
std::string search_text(const Options& options, const SearchOutcome& outcome);

// "hook_soak: broken promise NAME: " and the violation, when and at which step it was first found
// and how long shrinking took (all times on that one line), whether a replay confirmed it and what
// shrinking (if the options asked for it) came to, the numbered steps with each run's exit code,
// output and error output, the seed with the command line of `program` that replays it, the kept
// home and the plan file with its replay command.
std::string failure_text(const Counterexample& counterexample, const std::string& program);

// "hook_soak: broken promise NAME: ..." with the try it broke on, the numbered steps and the kept
// home, or "hook_soak: every promise held in N tries of the plan ..." with the promise the file
// recorded.
std::string replay_text(const Options& options, const ReplayOutcome& outcome);

// "hook_soak: interrupted at PLACE" ("before any sequence began" without one) and a line end.
std::string interrupted_text(const Options& options, const Interruption& interruption);

}  // namespace soak
