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
//
// Reading checks every value against what a sequence of hook_soak's own can hold, so that a file
// edited by hand or by a stranger never has a run judged by settings no run could meet: the run
// limit and the busy wait from 1 to 3600 s (in ms), the typical run from 1 us to the run limit,
// 1 to 99 agents, at most 50,000 steps of at most 16 operations each, each operation's agent and
// session among the plan's agents, a message number (for a delivery or a seeded row only, each
// its own) below 1,000,000, a kill share below 1000, a delay below 1500 and a read delay below
// 2000 thousandths, a body of at most 16 MiB, and a sender of at most 255 bytes of UTF-8 without
// a control character (C0, DEL, C1 or a bidirectional control). The recorded promise is empty or
// a promise's name. A refusal names the field ("steps[3].operations[0].message") and quotes its
// value with every byte that would act on a terminal escaped, cut after 300 bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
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

// The most bytes a plan file may have; a longer one is refused unread.
inline constexpr std::size_t most_plan_file_bytes = std::size_t{256} << 20;

// The plan file at `path`, opened without waiting (a regular file or the null device only) and
// read up to the bound, or why it cannot be run: "cannot be read: ..." or "not a plan file
// hook_soak can run: ...".
std::variant<PlanFile, PlanFileError> read_plan_file_at(const std::filesystem::path& path);

}  // namespace soak
