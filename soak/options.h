// hook_soak's command line: `--seed N`, `--steps N`, `--agents N`, `--threads N`,
// `--kill PERCENT`, `--max-body BYTES`, `--run-limit SECONDS`, `--busy-wait SECONDS`,
// `--duration SECONDS`, `--jobs N`, `--format text|json`, `--host` and `--help`, each value also
// as `--name=VALUE`.
//
// parse_options prints nothing and ends nothing: it returns the options, the help request, or
// the refusal that the program writes after "error: " (status 2). Without `--seed` the seed is
// `fallback_seed`, which the caller draws from the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "soak/plan.h"

namespace soak {

enum class OutputFormat { text, json };

struct Options {
  PlanSettings plan;
  std::chrono::seconds run_limit{5};
  std::chrono::seconds busy_wait{5};
  // Seed after seed from the plan's seed, each sequence in a home of its own, until this much
  // time has passed; without it, the one sequence of the plan's seed.
  std::optional<std::chrono::seconds> duration;
  // How many sequences of a timed run go at once; without it, one per logical processor.
  std::optional<std::size_t> jobs;
  OutputFormat format = OutputFormat::text;
};

struct HelpRequested {};

struct OptionError {
  std::string message;
};

using OptionsOutcome = std::variant<Options, HelpRequested, OptionError>;

inline constexpr std::size_t default_steps = 1500;
inline constexpr std::size_t default_agents = 3;
inline constexpr std::size_t default_threads = 2;
inline constexpr int default_kill_percent = 5;
inline constexpr std::size_t default_max_body = 65536;
inline constexpr std::chrono::seconds default_run_limit{5};
inline constexpr std::chrono::seconds default_busy_wait{5};

// `arguments` without the program's path.
OptionsOutcome parse_options(const std::vector<std::string>& arguments,
                             std::uint64_t fallback_seed);

// The usage, the options with their defaults and ranges, and the exit statuses.
std::string help_text(const std::string& program);

// The command line that runs `options` again: "--seed N --steps N ...".
std::string replay_arguments(const Options& options);

}  // namespace soak
