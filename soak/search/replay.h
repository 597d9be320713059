// A plan file run again exactly as it is (`hook_soak --replay FILE`): no seed, no shrinking.
//
// A race may not show on every run, so the plan runs until it breaks a promise or `most_tries`
// runs have held; the outcome says how many it took. The runs are timed by the file's run limit,
// busy wait and typical run, so that kills and delays land where they did when it was written.
// The home of a run that broke a promise is kept in the settings' keep folder, as "hook_soak-"
// and the plan's stable name (examples.h) in place of the one an earlier replay of the same plan
// kept there, and comes with the outcome's execution, still owned; every other home is removed.
#pragma once

#include <cstddef>
#include <string>

#include "soak/search/outcome.h"
#include "soak/search/plan_file.h"
#include "soak/search/search.h"

namespace soak {

inline constexpr std::size_t replay_most_tries = 12;

// `path` as the report names the plan file.
ReplayOutcome replay(const PlanFile& file, const std::string& path, const SearchSettings& settings);

}  // namespace soak
