// A counterexample as data: the plan that broke a promise, and the settings its runs were timed
// by, as the text of a JSON plan file that `hook_soak --replay` reads back.
//
// The file holds every step with every field of its operations (kind by its report name, agent,
// session, sender, message number, body, kill, delays, payload and output choices, time to live),
// the agents, the host profile, the promises skipped, the classes of input it was made without
// (none in a file written before they could be), the share of a check the CLI documents (only
// when it documents one), the run limit, the busy wait and the typical
// run that kills and delays are shares of, and, for the reader, the promise it broke and how. A
// body that is UTF-8 is a JSON string; one that is not is "body_hex", two hexadecimal digits a
// byte. Reading refuses anything else with a message naming what is wrong, and prints nothing.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "soak/plan/plan.h"

namespace soak {

struct PlanFile {
  Plan plan;
  std::chrono::milliseconds run_limit{5000};
  std::chrono::milliseconds busy_wait{5000};
  std::chrono::microseconds typical_run{10000};
  // The promise the plan broke when it was written, by name, and what happened.
  std::string promise;
  std::string violation;
};

struct PlanFileError {
  std::string message;
};

std::string plan_file_text(const PlanFile& file);

std::variant<PlanFile, PlanFileError> read_plan_file(const std::string& text);

}  // namespace soak
