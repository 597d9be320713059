// Runs the CLI under test the way the assistant host runs its hooks.
//
// Every run points the CLI's per-user locations into an isolated home through its environment:
// HOME and USERPROFILE name the home, TREL_HOME the home's ".trel". The hook runs also set
// VORN_SESSION_ID and write a compact JSON payload to the CLI's standard input; a command from
// `cli_command` leaves VORN_SESSION_ID as the program inherited it. Nothing is set on the
// program's own environment, so cases running at the same time never see each other's values.
// A hook run fails only when the CLI cannot be started, fed or waited for, or when it outlives the
// program's time limit; what the CLI does (exit code, output) is reported, not judged.
//
// Every run of the CLI goes through `run_cli`, which traces and limits it as the settings last
// given to `use_cli_run_settings` (cli_settings.h) say; before any, every run is waited for
// however long it takes and nothing is traced. A command run with process.h's `run_command`
// instead is any child: neither traced nor limited.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "driver/cli_settings.h"
#include "driver/process.h"

namespace driver {

struct ProcessOutput {
  // Decoded as UTF-8, each invalid sequence replaced by U+FFFD; not trimmed.
  std::string stdout_text;
  std::string stderr_text;
  // -1 when the CLI was ended by a signal; on Windows the exit code as a signed number (see
  // RawOutput).
  std::int32_t exit_code;
};

// The CLI at `cli_path()`, no arguments yet, the isolated-home variables set; for `run_cli`.
Command cli_command(const std::filesystem::path& home);

// As `run_command`, and traced when the settings say so. Without a `time_limit` of its own, the
// command gets the settings' limit, and reaching it fails the case; a caller that sets its own
// limit gets the `timed_out` result to judge.
RawOutput run_cli(const Command& command, std::string_view input,
                  std::string_view spawn_failure_text, std::string_view wait_failure_text,
                  std::source_location location = std::source_location::current());

// What a run of the CLI's `subcommand` fails with when it cannot be started ("failed to spawn
// hook-check"), or waited for ("failed to wait on hook-check").
std::string spawn_failure_text(std::string_view subcommand);
std::string wait_failure_text(std::string_view subcommand);
// "failed to write the input of hook-check (session "S")": the subcommand (its first argument) and
// the session of VORN_SESSION_ID when the command sets one, escaped as the trace escapes them.
std::string input_failure_text(const Command& command);

// The compact JSON payload the host writes to a hook's standard input: {"session_id":...} for
// hook-check, and with "hook_event_name":"Stop" for hook-idle. A session id that is not valid
// UTF-8 fails the case.
std::string hook_check_payload(std::string_view session_id,
                               std::source_location location = std::source_location::current());
std::string hook_idle_payload(std::string_view session_id,
                              std::source_location location = std::source_location::current());

// "hook-check" with the payload {"session_id":...}.
ProcessOutput run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                             std::source_location location = std::source_location::current());

// "hook-idle" with the payload {"session_id":...,"hook_event_name":"Stop"}.
ProcessOutput run_hook_idle(const std::filesystem::path& home, std::string_view session_id,
                            std::source_location location = std::source_location::current());

}  // namespace driver
