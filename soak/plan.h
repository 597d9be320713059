// A soak sequence: what hook_soak asks of the CLI under test, made from a seed.
//
// A plan is a list of steps; the operations of one step run at the same time, each on a thread
// of its own, and a step starts only once the one before it has ended. Every message (a
// delivery or a row seeded straight into a spool) carries a token "msg" plus six digits that no
// other text of the plan holds, so that a hook's output can be searched for it whatever escaping
// the CLI applies to the rest of the body. The same seed and settings give the same plan on every
// platform: the random source and its reductions are written here, not taken from <random>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace soak {

enum class OperationKind { deliver, hook_check, hook_idle, seed_row };

struct Operation {
  OperationKind kind = OperationKind::hook_check;
  // The recipient of a message, or the agent whose session runs a hook.
  std::size_t agent = 0;
  // Messages only.
  std::string sender;
  std::optional<std::size_t> message;
  std::string body;
  // Set: the run is killed once this share (in thousandths) of a typical run's duration has
  // passed, unless it has ended before. Seeded rows are written by hook_soak itself and are never
  // killed.
  std::optional<int> kill_permille;
};

struct Step {
  std::vector<Operation> operations;
};

struct Plan {
  std::size_t agents = 1;
  std::vector<Step> steps;
};

struct PlanSettings {
  std::uint64_t seed = 0;
  std::size_t steps = 1;
  std::size_t agents = 1;
  // The most operations a step holds.
  std::size_t threads = 1;
  // The share of CLI runs that are killed, in percent.
  int kill_percent = 0;
};

Plan make_plan(const PlanSettings& settings);

// Two digits each (agents 0 to 99), so that no name or id is the start of another.
std::string agent_name(std::size_t agent);
std::string session_id(std::size_t agent);
// "msg" and six digits.
std::string message_token(std::size_t message);

// The number after "msg" of every token in `text`, in order, repeats included.
std::vector<std::size_t> tokens_in(const std::string& text);

std::size_t count_operations(const Plan& plan);

}  // namespace soak
