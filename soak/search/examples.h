// A memory of counterexamples (`--examples DIR`), as a CI cache keeps it between runs: every
// broken promise's plan is saved there, and every run that names the folder first runs each plan
// saved again, so that yesterday's bug is today's first finding and a fix is checked against the
// sequences that broke it.
//
// A plan is saved as "PROMISE-HASH.plan.json", HASH from the plan's operations and limits, so that
// the same counterexample found twice is one file; it is written beside its final name and then
// renamed there, so that runners writing one folder at once never leave half a plan. A saved plan
// that held on every try of its replay is moved into DIR/fixed/; a file that is not a plan is
// passed over with a warning and never deleted. Nothing here prints: the warnings and the verdicts
// are the outcome's data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "soak/search/outcome.h"
#include "soak/search/plan_file.h"
#include "soak/search/search.h"

namespace soak {

// Why `folder` cannot hold the examples (it cannot be made, or is not a folder this process can
// write into: usable_folder_refusal), or nothing once it is one; a folder that is not there yet is
// made.
std::optional<std::string> examples_folder_refusal(const std::filesystem::path& folder);

// The stable name of a plan, "PROMISE-HASH": the same for the same operations and limits, from
// run to run and platform to platform, whatever run time it was measured with.
std::string stable_plan_name(const PlanFile& file);

struct ExamplesOutcome {
  // The plans replayed, in the order of their names, and of them those moved to fixed/.
  std::size_t replayed = 0;
  std::size_t fixed = 0;
  // Set when a saved plan still breaks a promise: its replay, which ends the run.
  std::optional<ReplayOutcome> still_failing = std::nullopt;
  // One a file passed over, naming it and why.
  std::vector<std::string> warnings = {};
};

// Runs each plan saved in `folder` as --replay runs a plan file, until one still breaks a promise.
ExamplesOutcome replay_examples(const std::filesystem::path& folder,
                                const std::vector<std::string>& skipped_promises,
                                const SearchSettings& settings);

// Saves `file` in `folder` under its stable name, and returns the path it has there.
std::filesystem::path save_example(const std::filesystem::path& folder, const PlanFile& file);

}  // namespace soak
