#include "vorn/hooks.h"

#include <chrono>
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

// How long a check waits for another check of the same agent that is still showing messages
// (to a host that may be slow to read them) before it leaves them for the next prompt.
constexpr std::chrono::milliseconds check_lock_wait{5000};

// Shows what waits in the spool, oldest first and as much as one check shows (spool.h), and marks
// it delivered; prints nothing when nothing waits. Returns whether rows were left for the next
// check. The promise is at least once: a row is marked only after the output that shows it has been
// written whole, so a check killed or failing between its print and its commit shows those
// messages again at a later prompt, and no message is ever marked without having been shown.
// No lock of the spool is held while printing: a host that reads the output late would hold up
// every delivery to the agent for as long. The marks are rehearsed first, inside an exclusive
// transaction that is rolled back, so that a spool that evidently cannot record them (read-only,
// a full disk, a reader holding it) shows nothing rather than the same messages at every prompt.
// Checks of one agent take turns through the check lock, so two of them never show the same
// messages; deliveries never wait for it.
bool show_and_mark(const std::filesystem::path& perch, sqlite3* spool) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // A first look without a lock: when nothing waits, a reader of the spool does not hold the
  // check up and nothing is written.
  if (!any_waiting_message(spool, now)) return false;

  const std::optional<FileLock> check_lock = lock_file(perch / check_lock_name, check_lock_wait);
  if (!check_lock) {
    throw VornError("another hook-check of this agent has been showing messages for " +
                    std::to_string(check_lock_wait.count() / 1000) +
                    " s; what waits is left for the next prompt");
  }
  WaitingMessages waiting;
  {
    WriteTransaction rehearsal(spool, TransactionLock::exclusive);
    waiting = read_waiting_messages(spool, now);
    mark_delivered(spool, waiting, now);
  }
  if (waiting.messages.empty()) return false;
  test_pause("hook-check: printing");
  write_standard_output(hook_check_output(waiting.messages), "the hook output to standard output");
  test_pause("hook-check: printed");
  WriteTransaction transaction(spool, TransactionLock::immediate);
  mark_delivered(spool, waiting, now);
  transaction.commit();
  return waiting.more_waiting;
}

// The pending marker goes only once the marks are committed, so that a check killed before its
// commit leaves it beside the rows that still wait. Its removal could take away the marker of a
// delivery that committed after the spool was read, so the spool is looked at once more after
// the removal and the marker put back when anything waits; a delivery that commits after that
// look makes its own marker after it. When no marker was there, there is none to restore: every
// delivery makes its own. One connection serves the show and the look after it (an open of the
// spool costs dozens of system calls), unless the spool came only after the check began.
void show_waiting_messages(const std::filesystem::path& perch) {
  const std::filesystem::path pending_marker = perch / pending_marker_name;
  const std::filesystem::path spool_path = perch / spool_name;
  std::optional<SpoolConnection> spool = open_spool_if_present(spool_path);
  test_pause("hook-check: looked for the spool");
  const bool spool_was_there = spool.has_value();
  if (spool) {
    if (show_and_mark(perch, spool->get())) {
      // Rows left for the next check: the marker stays, and is made if it went missing.
      create_marker(pending_marker);
      return;
    }
  }
  test_pause("hook-check: marked");
  if (!remove_marker(pending_marker)) return;
  try {
    if (!spool_was_there) spool = open_spool_if_present(spool_path);
    if (spool && any_waiting_message(spool->get(), static_cast<std::int64_t>(std::time(nullptr)))) {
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
