#include "driver/cli.h"

#include <nlohmann/json.hpp>

#include "driver/cli_path.h"
#include "harness/case_failure.h"
#include "harness/utf8.h"

namespace driver {
namespace {

struct Hook {
  std::string_view subcommand;
  std::string_view spawn_failure_text;
  std::string_view wait_failure_text;
};

std::string compact(const nlohmann::ordered_json& payload, std::source_location location) {
  try {
    return payload.dump();
  } catch (const nlohmann::json::exception& error) {
    // A session id that is not valid UTF-8 cannot be written as JSON.
    harness::fail(error.what(), location);
  }
}

ProcessOutput run_hook(const Hook& hook, const std::filesystem::path& home,
                       std::string_view session_id, const nlohmann::ordered_json& payload,
                       std::source_location location) {
  Command command = cli_command(home);
  command.arguments.emplace_back(hook.subcommand);
  command.environment.emplace_back("VORN_SESSION_ID", session_id);
  RawOutput raw = run_command(command, compact(payload, location), hook.spawn_failure_text,
                              hook.wait_failure_text, location);
  return ProcessOutput{harness::decode_utf8_lossy(raw.stdout_bytes),
                       harness::decode_utf8_lossy(raw.stderr_bytes), raw.exit_code};
}

// The program's texts are UTF-8; on Windows path::string() would use the system's code page.
std::string utf8_text(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

Command cli_command(const std::filesystem::path& home) {
  Command command;
  command.program = cli_path();
  command.environment = {
      {"HOME", utf8_text(home)},
      {"USERPROFILE", utf8_text(home)},
      {"TREL_HOME", utf8_text(home / ".trel")},
  };
  return command;
}

ProcessOutput run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                             std::source_location location) {
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  return run_hook({"hook-check", "failed to spawn hook-check", "failed to wait on hook-check"},
                  home, session_id, payload, location);
}

ProcessOutput run_hook_idle(const std::filesystem::path& home, std::string_view session_id,
                            std::source_location location) {
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  payload["hook_event_name"] = "Stop";
  return run_hook({"hook-idle", "failed to spawn hook-idle", "failed to wait on hook-idle"}, home,
                  session_id, payload, location);
}

}  // namespace driver
