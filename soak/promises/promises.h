// The promises a CLI under test makes to a hook author, as hook_soak checks them: one row each,
// with a stable name that reports show, the sentence that states it, and the checks that hold
// the facts of a step (facts.h), or of the end of a sequence, against it.
//
// A check reads the facts and changes nothing; it returns what broke the promise, or nothing.
// The table's order is the order a step's promises are checked in, so the first broken one is
// reported: the runs' own output first (a message shown twice is reported as that before its
// form is looked at), then what the step left in the files. A row of the host profile is
// checked only with `--host`. The help text and the README list the sentences in this order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "soak/promises/facts.h"

namespace soak {

struct Promise {
  // Lower case with hyphens; never changed once released, since users name it.
  std::string_view name;
  std::string_view sentence;
  // Either may be absent: a promise checked after each step, at the end, or both.
  std::optional<Breach> (*after_step)(const StepFacts& facts) = nullptr;
  std::optional<Breach> (*at_end)(const EndFacts& facts) = nullptr;
  // Beyond the contract: what a real host needs (see PlanSettings::host_profile).
  bool host_only = false;
};

std::span<const Promise> promises();

// The row of that name, or nothing.
const Promise* promise_named(std::string_view name);

}  // namespace soak
