// How the program runs the CLI under test, read from its own environment.
//
// HOOK_CHAIN_TRACE: unset or "0" leaves the runs untraced; "1" traces each run with one line in
// the case's own output and keeps the home of a failed case. HOOK_CHAIN_CLI_TIMEOUT: unset leaves
// every run waited for however long it takes; a number of seconds greater than 0 (at most three
// decimals, at most 1000000000) limits each run to it. Any other value is refused with a message
// that names the variable and the value; the reader prints nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "io/environment_reader.h"

namespace driver {

inline constexpr std::string_view trace_variable = "HOOK_CHAIN_TRACE";
inline constexpr std::string_view time_limit_variable = "HOOK_CHAIN_CLI_TIMEOUT";

struct CliRunSettings {
  // Each run writes one line to the case's own output (std::cout): its subcommand, session id,
  // exit code, duration, home, standard output and standard error (each escaped, cut when long).
  bool trace = false;
  // A run still going at this limit is killed with every process it started, and the case fails
  // with "<subcommand> timed out after <limit> s: killed with every process it started".
  std::optional<std::chrono::milliseconds> time_limit;
};

// A refused value: the whole message, ready to show.
struct SettingsError {
  std::string message;
};

std::variant<CliRunSettings, SettingsError> read_cli_run_settings(
    const io::EnvironmentReader& environment);

// Sets what every later `run_cli` uses (cli.h); until the first call, no run is traced or
// limited. Safe to call at any time, from any thread: each run takes a copy of the settings as it
// starts, so a run already going keeps the ones it started with.
void use_cli_run_settings(const CliRunSettings& settings);

}  // namespace driver
