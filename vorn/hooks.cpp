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
#include "vorn/test_pause.h"
#include "vorn/utf8_path.h"

namespace vorn {
namespace {

void print_hook_diagnostic(std::string_view hook_name, std::string_view message) {
  print_diagnostic(std::string(hook_name) + ": " + std::string(message));
}

// The perch of the agent whose session runs the hook; nothing, after saying why, when there is
// no such agent.
std::optional<std::filesystem::path> hook_perch(std::string_view hook_name) {
  std::optional<std::string> payload;
  try {
    payload = read_hook_payload();
  } catch (const VornError& failure) {
    print_hook_diagnostic(hook_name, failure.what());
  }
  const HookSession session = hook_session(payload);
  if (!session.id) {
    print_hook_diagnostic(hook_name,
                          "no session id: " + std::string(session.why_none) + "; nothing to do");
    return std::nullopt;
  }
  const std::filesystem::path vornery = vornery_directory();
  const AgentLookup lookup = find_agent(vornery, *session.id);
  if (!lookup.cache_failure.empty()) {
    print_hook_diagnostic(hook_name, "cannot update the session cache: " + lookup.cache_failure);
  }
  if (!lookup.agent_name) {
    print_hook_diagnostic(hook_name,
                          "no agent is registered for session " + quoted_for_message(*session.id) +
                              " in " + quoted_for_message(utf8_text(vornery)) + "; nothing to do");
    return std::nullopt;
  }
  return vornery / path_from_utf8(*lookup.agent_name);
}

// Shows what waits in the spool and marks it delivered; prints nothing when nothing waits.
// The marks are made first and the output is printed only while they are in place, inside an
// exclusive transaction that no reader can stop from committing; output that cannot be written
// rolls the marks back. So a message is never marked without having been printed, and never
// printed when the spool cannot record it (it would come back at every prompt).
void show_and_mark(const std::filesystem::path& spool_path) {
  const SpoolConnection spool = open_existing_spool(spool_path);
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // A first look without a write lock: when nothing waits, a reader of the spool does not hold
  // the check up and nothing is written.
  if (!any_waiting_message(spool.get(), now)) return;

  WriteTransaction transaction(spool.get(), TransactionLock::exclusive);
  const WaitingMessages waiting = read_waiting_messages(spool.get(), now);
  if (waiting.messages.empty()) return;
  mark_delivered(spool.get(), waiting, now);
  write_standard_output(hook_check_output(waiting.messages), "the hook output to standard output");
  transaction.commit();
}

// The pending marker goes only once the marks are committed, so that a check killed before its
// commit leaves it beside the rows that still wait. Its removal could take away the marker of a
// delivery that committed after the spool was read, so the spool is looked at once more after
// the removal and the marker put back when anything waits; a delivery that commits after that
// look makes its own marker after it. When no marker was there, there is none to restore: every
// delivery makes its own.
void show_waiting_messages(const std::filesystem::path& perch) {
  const std::filesystem::path pending_marker = perch / pending_marker_name;
  const std::filesystem::path spool_path = perch / spool_name;
  const bool spool_exists = path_exists(spool_path);
  test_pause("hook-check: looked for the spool");
  if (spool_exists) show_and_mark(spool_path);
  test_pause("hook-check: marked");
  if (!remove_marker(pending_marker)) return;
  try {
    if (path_exists(spool_path) &&
        any_waiting_message(open_existing_spool(spool_path).get(),
                            static_cast<std::int64_t>(std::time(nullptr)))) {
      create_marker(pending_marker);
    }
  } catch (const std::exception& failure) {
    try {
      create_marker(pending_marker);
    } catch (const VornError& restore_failure) {
      throw VornError(std::string(failure.what()) +
                      "; and the pending marker is gone: " + restore_failure.what());
    }
    throw;
  }
}

}  // namespace

int run_hook_check() {
  constexpr std::string_view this_hook = "hook-check";
  try {
    const std::optional<std::filesystem::path> perch = hook_perch(this_hook);
    if (!perch) return 0;
    try {
      show_waiting_messages(*perch);
    } catch (const std::exception& failure) {
      print_hook_diagnostic(this_hook, failure.what());
    }
    // The agent is busy now, whatever became of the spool.
    remove_marker(*perch / idle_marker_name);
  } catch (const std::exception& failure) {
    print_hook_diagnostic(this_hook, failure.what());
  }
  return 0;
}

int run_hook_idle() {
  constexpr std::string_view this_hook = "hook-idle";
  try {
    if (const std::optional<std::filesystem::path> perch = hook_perch(this_hook)) {
      create_marker(*perch / idle_marker_name);
    }
  } catch (const std::exception& failure) {
    print_hook_diagnostic(this_hook, failure.what());
  }
  return 0;
}

}  // namespace vorn
