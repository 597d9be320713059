#include "vorn/hooks.h"

#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/diagnostics.h"
#include "vorn/error.h"
#include "vorn/files.h"
#include "vorn/hook_input.h"
#include "vorn/hook_output.h"
#include "vorn/locations.h"
#include "vorn/lookup.h"
#include "vorn/spool.h"
#include "vorn/system.h"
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
    payload = read_hook_payload(environment_variable("VORN_SESSION_ID").has_value());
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

// Whether the output of these messages may go into standard output at once, and so is worth
// making inside the transaction of their marks. Bodies of more than a pipe holds by default
// (64 KiB on Linux) make an output that cannot, and making it there would hold every delivery
// to the agent up for as long (a flood's output is megabytes).
bool may_go_at_once(const WaitingMessages& waiting) {
  constexpr std::size_t pipe_capacity = std::size_t{64} << 10;
  std::size_t body_bytes = 0;
  for (const SpoolMessage& message : waiting.messages) body_bytes += message.body.size();
  return body_bytes <= pipe_capacity;
}

// Commits the marks; when nothing is left waiting, keeps the spool's read lock past the commit
// (SpoolReadLock), so that the marker goes before any delivery can commit.
std::optional<SpoolReadLock> commit_marks(WriteTransaction& transaction, sqlite3* spool,
                                          const WaitingMessages& waiting) {
  if (waiting.more_waiting) {
    transaction.commit();
    return std::nullopt;
  }
  SpoolReadLock held(spool);
  transaction.commit();
  return held;
}

// Shows what waits in the spool, oldest first and as much as one check shows (spool.h), and marks
// it delivered; prints nothing when nothing waits. Returns the spool's read lock when nothing
// waits any more, held since the last look or the commit of the marks so that no delivery has
// committed since; nothing when rows were left for the next check.
//
// The promise is at least once: a row is marked only after the output that shows it has been
// written whole, so a check killed or failing between its print and its commit shows those
// messages again at a later prompt, and no message is ever marked without having been shown.
// The marks are made first, inside an exclusive transaction, so that a spool that evidently
// cannot record them (read-only, a full disk, a reader holding it) shows nothing rather than the
// same messages at every prompt; the journal then holds every page the commit writes, the header
// page too (journal_the_commit), so that a disk with room for a part of it fails there too. An
// output that may go at once is written inside that transaction, as much of it as standard output
// takes without waiting, and when that is all of it the transaction is committed: one transaction,
// as short as a write into a pipe with room. A host that reads the output late must not hold up
// every delivery to the agent for as long, so any other output, or the rest of one, is written with
// the transaction rolled back and no lock of the spool held, and the marks are made again after it.
// Checks of one agent take turns through the check lock, so two of them never show the same
// messages; deliveries never wait for it.
std::optional<SpoolReadLock> show_and_mark(const std::filesystem::path& perch, sqlite3* spool) {
  constexpr std::string_view output_name = "the hook output to standard output";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // A first look, under a read lock only: when nothing waits, a reader of the spool does not
  // hold the check up and nothing is written.
  WaitingStart start;
  {
    SpoolReadLock look = read_lock_in_rollback_mode(spool, utf8_text(perch / spool_name));
    start = find_waiting_start(spool, now);
    if (!start.any) return look;
  }

  const std::optional<FileLock> check_lock = lock_file(perch / check_lock_name, check_lock_wait);
  if (!check_lock) {
    throw VornError("another hook-check of this agent has been showing messages for " +
                    std::to_string(check_lock_wait.count() / 1000) +
                    " s; what waits is left for the next prompt");
  }
  WaitingMessages waiting;
  std::string output;
  std::size_t written = 0;
  {
    WriteTransaction transaction(spool, TransactionLock::exclusive);
    waiting = read_waiting_messages(spool, now, start);
    if (waiting.messages.empty()) return commit_marks(transaction, spool, waiting);
    mark_delivered(spool, waiting, now);
    journal_the_commit(spool);
    test_pause("hook-check: printing");
    if (may_go_at_once(waiting)) {
      output = hook_check_output(waiting.messages);
      written = write_standard_output_without_waiting(output, output_name);
      if (written == output.size()) {
        test_pause("hook-check: printed");
        return commit_marks(transaction, spool, waiting);
      }
    }
  }
  if (output.empty()) output = hook_check_output(waiting.messages);
  test_pause("hook-check: waiting for the host");
  write_standard_output(std::string_view(output).substr(written), output_name);
  test_pause("hook-check: printed");
  WriteTransaction transaction(spool, TransactionLock::immediate);
  mark_delivered(spool, waiting, now);
  // What was delivered during the print waits too; no delivery commits during the transaction.
  if (!waiting.more_waiting) waiting.more_waiting = any_waiting_message(spool, now);
  return commit_marks(transaction, spool, waiting);
}

// The pending marker goes only once the marks are committed, so that a check killed before its
// commit leaves it beside the rows that still wait. It goes under the read lock that the last
// look at the spool or the commit left, so no delivery commits between them: one that committed
// before was shown or left waiting with the marker, one that commits after makes its own marker
// after its commit. When there was no spool to look at, one may have come since, so the spool is
// looked at after the removal and the marker put back when anything waits; a delivery that
// commits after that look makes its own marker after it. When no marker was there, there is
// none to restore: every delivery makes its own.
void show_waiting_messages(const std::filesystem::path& perch) {
  const std::filesystem::path pending_marker = perch / pending_marker_name;
  const std::filesystem::path spool_path = perch / spool_name;
  std::optional<SpoolConnection> spool = open_spool_if_present(spool_path);
  test_pause("hook-check: looked for the spool");
  if (spool) {
    const std::optional<SpoolReadLock> nothing_waits = show_and_mark(perch, spool->get());
    if (!nothing_waits) {
      // Rows left for the next check: the marker stays, and is made if it went missing.
      create_marker(pending_marker);
      return;
    }
    test_pause("hook-check: marked");
    remove_marker(pending_marker);
    return;
  }
  test_pause("hook-check: marked");
  if (!remove_marker(pending_marker)) return;
  try {
    spool = open_spool_if_present(spool_path);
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
