// Runs the CLI under test the way the assistant host runs its hooks.
//
// Every run points the CLI's per-user locations into an isolated home through its environment:
// HOME and USERPROFILE name the home, TREL_HOME the home's ".trel". The hook runs also set
// VORN_SESSION_ID and write a compact JSON payload to the CLI's standard input; a command from
// `cli_command` leaves VORN_SESSION_ID as the program inherited it. Nothing is set on the
// program's own environment, so cases running at the same time never see each other's values.
// A hook run fails only when the CLI cannot be started, fed or waited for; what the CLI does
// (exit code, output) is reported, not judged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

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

// The CLI at `cli_path()`, no arguments yet, the isolated-home variables set.
Command cli_command(const std::filesystem::path& home);

// "hook-check" with the payload {"session_id":...}.
ProcessOutput run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                             std::source_location location = std::source_location::current());

// "hook-idle" with the payload {"session_id":...,"hook_event_name":"Stop"}.
ProcessOutput run_hook_idle(const std::filesystem::path& home, std::string_view session_id,
                            std::source_location location = std::source_location::current());

}  // namespace driver
