// What more than one format says alike: the names of the classes left out, and the kept home.
#pragma once

#include <string>
#include <vector>

#include "soak/options.h"
#include "soak/plan/plan.h"
#include "soak/run/execution.h"

namespace soak {

// The `--without` names of the classes the plan leaves out, in the plan's order.
std::vector<std::string> left_out_names(const PlanSettings& plan);

// "a, b, c".
std::string listed(const std::vector<std::string>& names);

// "K/N".
std::string shard_text(const Options::Shard& shard);

// The kept home's path with the platform's separators; empty when none was kept.
std::string kept_home_text(const Execution& execution);

}  // namespace soak
