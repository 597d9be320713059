/*
 * Turns a home, a session id and a subcommand into a child process run and hands back what the
 * child did. The hook runs build their payload first, then go through one shared helper to the
 * general runner, which fills in the program-wide settings, starts the child, traces it and judges
 * a timeout. Those settings are the only state shared between threads; each run works on its own
 * copy. The remaining functions build the texts that traces and failures show.
 */
#include "driver/cli.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "driver/cli_path.h"
#include "driver/escaped_bytes.h"
#include "harness/case_failure.h"
#include "harness/utf8.h"
#include "io/path_text.h"

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;

// Enough of an output to see what went wrong; the rest is counted, not shown.
constexpr std::size_t traced_output_bytes = 1024;

// Guarded, so that the settings can change while cases run.
std::mutex settings_mutex;
// Read and written only with settings_mutex held. The default value means no trace and no limit.
CliRunSettings settings_in_use;

// Returns a copy, so the lock is released before the child starts and a long run never holds up
// other runs or a change of settings.
CliRunSettings current_settings() {
  std::lock_guard lock(settings_mutex);
  return settings_in_use;
}

// dump() without an indent writes one line without spaces, and ordered_json keeps the keys in the
// order they were inserted.
std::string compact(const nlohmann::ordered_json& payload, std::source_location location) {
  try {
    return payload.dump();
  } catch (const nlohmann::json::exception& error) {
    // A session id that is not valid UTF-8 cannot be written as JSON.
    harness::fail(error.what(), location);
  }
}

// `location` is handed through every layer, so that a failure is reported at the caller's line and
// not here.
ProcessOutput run_hook(std::string_view subcommand, const std::filesystem::path& home,
                       std::string_view session_id, const std::string& payload,
                       std::source_location location) {
  Command command = cli_command(home);
  command.arguments.emplace_back(subcommand);
  command.environment.emplace_back("VORN_SESSION_ID", session_id);
  RawOutput raw = run_cli(command, payload, spawn_failure_text(subcommand),
                          wait_failure_text(subcommand), location);
  // `timed_out` needs no place in the result: the command has no limit of its own, so a timeout
  // can only come from the settings, and run_cli already fails the case for it.
  return ProcessOutput{harness::decode_utf8_lossy(raw.stdout_bytes),
                       harness::decode_utf8_lossy(raw.stderr_bytes), raw.exit_code};
}

// The value a command sets for `name`; the last setting wins, as in the child.
std::optional<std::string> command_variable(const Command& command, std::string_view name) {
  auto found = std::find_if(command.environment.rbegin(), command.environment.rend(),
                            [&](const auto& variable) { return variable.first == name; });
  if (found == command.environment.rend()) return std::nullopt;
  return found->second;
}

// "2 s", "0.5 s", "1.25 s": the limit as the variable gave it, in seconds.
std::string seconds_text(std::chrono::milliseconds limit) {
  std::string text = std::to_string(limit.count() / 1000);
  if (std::int64_t fraction = limit.count() % 1000; fraction != 0) {
    // Adding 1000 keeps the leading zeros: 50 ms gives "1050", then "050", and without its
    // trailing zero "05", so the text ends in ".05".
    std::string digits = std::to_string(1000 + fraction).substr(1);
    // The fraction is not zero here, so a digit other than '0' is always found.
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + " s";
}

// Quoted and escaped, so that an output of a blank line and a word shows as exactly that, and
// cut, so that megabytes leave the trace readable.
std::string traced_output(std::string_view field, std::string_view bytes, std::size_t dropped) {
  // The cut counts raw bytes before escaping, so the shown text can be longer than the limit. A
  // character split by the cut shows as escaped bytes.
  std::string_view shown = bytes.substr(0, traced_output_bytes);
  std::string text = std::string(field) + "\"" + escaped(shown) + "\"";
  // `dropped` bytes were read but never kept, so they count towards the full size. With 3000 bytes
  // kept and 500 dropped, 1024 are shown and the note says 2476 more, 500 of them not kept.
  if (shown.size() < bytes.size() + dropped) {
    text +=
        " (cut: " + std::to_string(bytes.size() + dropped - shown.size()) + " more bytes not shown";
    if (dropped > 0) text += ", " + std::to_string(dropped) + " of them not kept";
    text += ")";
  }
  return text;
}

std::string trace_line(const Command& command, const RawOutput& raw, Clock::duration taken) {
  std::string line = "hook_chain trace: ";
  line += command.arguments.empty() ? "(no subcommand)" : command.arguments.front();
  line += " session=" + command_variable(command, "VORN_SESSION_ID").value_or("(inherited)");
  // Tested before the signal, because a child killed at the limit can carry a signal as well.
  if (raw.timed_out) {
    line += " exit=(killed at the time limit)";
  } else if (raw.signal != 0) {
    line += " exit=(killed by " + signal_text(raw.signal) + ")";
  } else {
    line += " exit=" + std::to_string(raw.exit_code);
  }
  line += " time=" +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()) +
          "ms";
  line += " home=" + command_variable(command, "HOME").value_or("(inherited)");
  line += traced_output(" stdout=", raw.stdout_bytes, raw.stdout_bytes_cut);
  line += traced_output(" stderr=", raw.stderr_bytes, raw.stderr_bytes_cut);
  return line + "\n";
}

}  // namespace

void use_cli_run_settings(const CliRunSettings& settings) {
  std::lock_guard lock(settings_mutex);
  settings_in_use = settings;
}

// Works on a copy of the command, completed with the input failure text and the limit where the
// caller left them unset.
RawOutput run_cli(const Command& command, std::string_view input,
                  std::string_view spawn_failure_text, std::string_view wait_failure_text,
                  std::source_location location) {
  CliRunSettings settings = current_settings();
  Command limited = command;
  if (limited.input_failure_text.empty()) limited.input_failure_text = input_failure_text(command);
  // Remembers whose limit applies: only one that came from the settings fails the case below.
  bool program_limit = !limited.time_limit && settings.time_limit;
  if (program_limit) limited.time_limit = settings.time_limit;
  Clock::time_point start = Clock::now();
  // The two failure texts are this function's parameters, which hide the functions of the same
  // names.
  RawOutput raw = run_command(limited, input, spawn_failure_text, wait_failure_text, location);
  // Traced before the timeout is judged, so that a run that fails at the limit still leaves its
  // line.
  if (settings.trace) std::cout << trace_line(limited, raw, Clock::now() - start);
  if (raw.timed_out && program_limit) {
    std::string subcommand = command.arguments.empty() ? "the CLI" : command.arguments.front();
    harness::fail(subcommand + " timed out after " + seconds_text(*limited.time_limit) +
                      ": killed with every process it started",
                  location);
  }
  return raw;
}

Command cli_command(const std::filesystem::path& home) {
  Command command;
  command.program = cli_path();
  // Callers append to this list, and the last entry of a name wins, so a later HOME replaces this
  // one.
  command.environment = {
      {"HOME", io::utf8_text(home)},
      {"USERPROFILE", io::utf8_text(home)},
      {"TREL_HOME", io::utf8_text(home / ".trel")},
  };
  return command;
}

std::string spawn_failure_text(std::string_view subcommand) {
  return "failed to spawn " + std::string(subcommand);
}

std::string wait_failure_text(std::string_view subcommand) {
  return "failed to wait on " + std::string(subcommand);
}

std::string input_failure_text(const Command& command) {
  std::string text = "failed to write the input of ";
  text += command.arguments.empty() ? std::string("the CLI") : escaped(command.arguments[0]);
  // Only a session set on the command is named; an inherited one is left out.
  if (std::optional<std::string> session = command_variable(command, "VORN_SESSION_ID")) {
    text += " (session \"" + escaped(*session) + "\")";
  }
  return text;
}

std::string hook_check_payload(std::string_view session_id, std::source_location location) {
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  return compact(payload, location);
}

std::string hook_idle_payload(std::string_view session_id, std::source_location location) {
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  payload["hook_event_name"] = "Stop";
  return compact(payload, location);
}

ProcessOutput run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                             std::source_location location) {
  // The payload is built before run_hook is entered, so a session id that cannot be written as
  // JSON fails the case before a child starts.
  return run_hook("hook-check", home, session_id, hook_check_payload(session_id, location),
                  location);
}

ProcessOutput run_hook_idle(const std::filesystem::path& home, std::string_view session_id,
                            std::source_location location) {
  return run_hook("hook-idle", home, session_id, hook_idle_payload(session_id, location), location);
}

}  // namespace driver
