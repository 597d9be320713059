#include "vorn/hooks.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "vorn/diagnostics.h"
#include "vorn/error.h"
#include "vorn/files.h"
#include "vorn/hook_input.h"
#include "vorn/hook_output.h"
#include "vorn/locations.h"
#include "vorn/lookup.h"
#include "vorn/spool.h"
#include "vorn/utf8_path.h"

namespace vorn {
namespace {

void print_hook_diagnostic(std::string_view hook_name, std::string_view message) {
  print_diagnostic(std::string(hook_name) + ": " + std::string(message));
}

// The perch of the agent whose session runs the hook; nothing, after saying why, when there is
// no such agent.
std::optional<std::filesystem::path> hook_perch(std::string_view hook_name) {
  std::string payload;
  try {
    payload = read_hook_payload();
  } catch (const VornError& failure) {
    print_hook_diagnostic(hook_name, failure.what());
  }
  const std::optional<std::string> session_id = hook_session_id(payload);
  if (!session_id) {
    print_hook_diagnostic(hook_name,
                          "no session id: VORN_SESSION_ID is not set and the payload names no "
                          "session_id; nothing to do");
    return std::nullopt;
  }
  const std::filesystem::path vornery = vornery_directory();
  const AgentLookup lookup = find_agent(vornery, *session_id);
  if (!lookup.cache_failure.empty()) {
    print_hook_diagnostic(hook_name, "cannot update the session cache: " + lookup.cache_failure);
  }
  if (!lookup.agent_name) {
    print_hook_diagnostic(hook_name, "no agent is registered for session \"" + *session_id +
                                         "\" in " + utf8_text(vornery) + "; nothing to do");
    return std::nullopt;
  }
  return vornery / path_from_utf8(*lookup.agent_name);
}

// Shows the waiting messages and marks them delivered. The pending marker is removed while the
// spool is still locked: a delivery waiting for the lock commits its row only afterwards and
// then creates the marker again, so a marker is never lost for a message that is still waiting.
void show_waiting_messages(const std::filesystem::path& perch) {
  const std::filesystem::path spool_path = perch / kSpoolName;
  const std::filesystem::path pending_marker = perch / kPendingMarkerName;
  if (!path_exists(spool_path)) {
    remove_marker(pending_marker);
    return;
  }

  const SpoolConnection spool = open_existing_spool(spool_path);
  ImmediateTransaction transaction(spool.get());
  const std::vector<SpoolMessage> messages =
      read_waiting_messages(spool.get(), static_cast<std::int64_t>(std::time(nullptr)));
  if (!messages.empty()) {
    // Printed before the rows are marked: a row whose output did not get out stays waiting.
    write_standard_output(hook_check_output(messages), "the hook output to standard output");
    mark_delivered(spool.get(), messages);
  }

  std::string marker_failure;
  try {
    remove_marker(pending_marker);
  } catch (const VornError& failure) {
    // The messages were shown; a stale marker must not undo that.
    marker_failure = failure.what();
  }
  try {
    transaction.commit();
  } catch (const VornError&) {
    if (!messages.empty()) {
      try {
        create_marker(pending_marker);
      } catch (const VornError&) {
        // The commit failure below is the one worth reporting.
      }
    }
    throw;
  }
  if (!marker_failure.empty()) throw VornError(marker_failure);
}

}  // namespace

int run_hook_check() {
  constexpr std::string_view kName = "hook-check";
  try {
    const std::optional<std::filesystem::path> perch = hook_perch(kName);
    if (!perch) return 0;
    try {
      show_waiting_messages(*perch);
    } catch (const std::exception& failure) {
      print_hook_diagnostic(kName, failure.what());
    }
    // The agent is busy now, whatever became of the spool.
    remove_marker(*perch / kIdleMarkerName);
  } catch (const std::exception& failure) {
    print_hook_diagnostic(kName, failure.what());
  }
  return 0;
}

int run_hook_idle() {
  constexpr std::string_view kName = "hook-idle";
  try {
    if (const std::optional<std::filesystem::path> perch = hook_perch(kName)) {
      create_marker(*perch / kIdleMarkerName);
    }
  } catch (const std::exception& failure) {
    print_hook_diagnostic(kName, failure.what());
  }
  return 0;
}

}  // namespace vorn
