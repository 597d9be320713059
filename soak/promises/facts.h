// The facts of a soak step that its promises (promises.h) are checked against: the runs as they
// ended, the files of the home before and after, and every message with what the step did to it.
//
// The model works the facts out from a step's runs before any promise is checked, and takes its
// next state from them afterwards; a promise only reads them. A message is promised when its
// `deliver` exited 0 or when its row was seeded. A killed run promises nothing about itself: a
// killed `deliver` may or may not have left its message, and a killed (or overrunning) hook-check
// may have taken the messages that waited for its agent without anyone seeing them, so those are
// excused: shown once or not at all. The runs of a step have no order, so a fact that a run of
// the same step could have changed (an idle run beside a check of the same agent, say) is not
// held against it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "soak/plan/plan.h"
#include "soak/promises/host_view.h"
#include "soak/promises/message_elements.h"

namespace soak {

// What broke a promise, as a check finds it: what happened, and for a body shown altered, where.
struct Breach {
  // Most checks find a sentence alone.
  Breach(std::string text) : text(std::move(text)) {}
  Breach(std::string text, Alteration alteration)
      : text(std::move(text)), alteration(std::move(alteration)) {}

  std::string text;
  std::optional<Alteration> alteration;
};

// A broken promise: the stable name of its row in the table, and what happened as the text report
// shows it: one line, and for a body shown altered the two sides with carets under the first
// difference, which `alteration` holds as data.
struct Violation {
  std::string_view promise;
  std::string text;
  std::optional<Alteration> alteration = {};
};

// One operation of a step, done. A seeded row has exit code 0 and no output.
struct RunRecord {
  Operation operation = {};
  std::int32_t exit_code = 0;
  std::string stdout_text = {};
  std::string stderr_text = {};
  // Its planned kill ended it: it promises nothing about itself.
  bool killed = false;
  // Set: it was still running at hook_soak's limit for any run, this long, and was ended.
  std::optional<std::chrono::milliseconds> overran = {};
  // From the CLI's start to its end, its output all read.
  std::chrono::steady_clock::duration run_time{};
  // Its standard output was valid UTF-8 as the CLI wrote it (`stdout_text` holds U+FFFD where it
  // was not).
  bool stdout_utf8 = true;
  // The signal that ended it when it did not exit (exit code -1), though not killed by hook_soak,
  // as a report names it ("signal 11 (SIGSEGV)"); empty when it exited.
  std::string signal = {};
  // Bytes of each output not held in the texts above: past what a run keeps, or let go once the
  // step was judged (a report shows the first kilobyte and the length).
  std::size_t stdout_bytes_dropped = 0;
  std::size_t stderr_bytes_dropped = 0;
};

// A hook that acts on no agent: its session id is empty, or it had no home to find the agents in.
// It shows no agent's message and is no check of any.
inline bool nobodys(const Operation& operation) {
  return is_hook(operation.kind) && (operation.empty_session || operation.no_home);
}

// An operation hook_soak carries out itself (a seeded row, a session moved, a held spool): exit
// code 0, no output.
inline RunRecord nothing_ran(const Operation& operation) {
  return RunRecord{.operation = operation};
}

// The files of one perch that the promises are about. Inbox entries are name and content,
// sorted by name.
struct PerchFiles {
  bool has_messages = false;
  bool idle_ready = false;
  std::vector<std::pair<std::string, std::string>> inbox;
};

// A row of an agent's spool as the home holds it at the end, for the promises to read (the
// spool layer's own row is spool::SpoolRow).
struct StoredRow {
  std::string body;
  std::int64_t delivered = 0;
};

struct HomeFiles {
  std::vector<PerchFiles> perches;
  // Absent when there is no session cache.
  std::optional<std::string> session_cache;
  // Each file the CLI made for an agent (in its perch, but for what registering it wrote:
  // info.json, ready and the inbox; and the session cache) that others than the user may read or
  // write: its path from the folder of the perches, "/" between, and its mode ("0644"). Only a
  // POSIX host tells.
  std::vector<std::pair<std::string, std::string>> open_to_others = {};
  // The file elsewhere that the links hook_soak plants at a spool's names point to, made empty;
  // absent when there is none.
  std::optional<std::string> linked_file = {};
};

// The recipient of a message addressed to a name that is no agent's.
inline constexpr std::size_t no_agent = static_cast<std::size_t>(-1);

struct Message {
  // An agent, or no_agent.
  std::size_t recipient = 0;
  // The name it was addressed to when that is no agent's (a name with a control character).
  std::string addressed_to;
  std::string sender;
  std::string body;
  bool promised = false;
  // Written into the spool by hook_soak, where it must stay once shown.
  bool seeded = false;
  // A row whose time to live had passed when it was written: never to be shown.
  bool expired = false;
  // A killed run may have taken it: once or never are both right.
  bool excused = false;
  // Its delivery must have been refused (a usage error, a body past the longest), so that it is
  // never to be shown.
  bool refused = false;
  // How often hook-checks of its recipient showed it, this step's included.
  int times_shown = 0;
  // The step whose run sent it.
  std::size_t step = 0;

  // Promised, not excused, and not shown yet.
  bool waiting() const { return promised && !excused && times_shown == 0; }
};

// A run of the CLI that was not killed.
struct CliRun {
  const RunRecord* record = nullptr;
  // "deliver to soak-agent-00", "hook-check of soak-agent-01".
  std::string who;
  // Its output as the host reads it; absent when the output was not read: the run was ended at
  // the limit, or its output could not be written (a signal for the broken pipe may have ended
  // it).
  std::optional<HostView> output;
  // For a hook-check whose output was read: the number of every message token in it, repeats
  // included.
  std::vector<std::size_t> shown_messages;
  // With the host profile, for a check that showed a message: the content of vorn_messages as
  // XML reads it, or where it is not well-formed.
  std::optional<std::variant<MessageElements, std::string>> elements = {};
};

// A hook-check may leave the newest of many waiting messages for the next check, as a host needs
// a flood shown in pieces that each fit a hook's time: once it has shown this many messages of its
// agent, or bodies of this many bytes with the next one it left (the most one body holds).
// A CLI that documents its own share (DocumentedShare) is held to that instead, both ways.
inline constexpr std::size_t check_share_messages = 100;
inline constexpr std::size_t check_share_bytes = std::size_t{1} << 20;

inline std::size_t share_messages(const DocumentedShare& share) {
  return share.messages.value_or(check_share_messages);
}
inline std::size_t share_bytes(const DocumentedShare& share) {
  return share.bytes.value_or(check_share_bytes);
}

// What the runs of one step did to one agent.
struct AgentActivity {
  bool any_delivery = false;  // a deliver or a seeded row, killed or not
  bool any_check = false;
  bool any_idle = false;
  // Not killed, exit 0, and (for a check) able to show what waits.
  bool completed_check = false;
  bool completed_idle = false;
  // A completed check showed a full share (check_share_messages, check_share_bytes) and left
  // the rest for the next check.
  bool left_for_next_check = false;
};

struct StepFacts {
  // Counted from 0; the final checks after the plan count on.
  std::size_t step = 0;
  std::vector<CliRun> cli_runs;
  // The agent whose spool hook_soak held locked through the step.
  std::optional<std::size_t> held_spool;
  // The agent whose spool refused every insert through the step, by another program's trigger.
  std::optional<std::size_t> refusing_spool;
  // What hook_soak put at one of an agent's spool's names through the step.
  std::optional<Operation> planted_at_spool;
  // A folder stood at the session cache's name through the step: no cache could be written.
  bool session_cache_blocked = false;
  std::vector<AgentActivity> activity;
  // Every message sent so far, this step's included, by number.
  std::map<std::size_t, Message> messages;
  const HomeFiles* before = nullptr;
  const HomeFiles* after = nullptr;
  // Where the messages shown before this step had their senders and bodies.
  RolePlaces roles;
  // The share of a check the CLI documents.
  DocumentedShare share;
  // The one session that ran every hook of the step, none of them killed or overrunning and one
  // at least exiting 0, with the agent it ran for; absent when no hook ran, or hooks of two
  // sessions did, since their cache writes race.
  std::optional<Operation> sole_hook;
  // The files of open_to_others (in its form) that hook_soak gave rights to others, in this step
  // or before, and that have been open to others ever since: their mode is not the CLI's doing.
  std::vector<std::string> opened_by_others;
};

// Once every agent has had its last hook-check.
struct EndFacts {
  const std::map<std::size_t, Message>* messages = nullptr;
  // The rows of each agent's spool; none for a spool that cannot be read.
  const std::vector<std::vector<StoredRow>>* spools = nullptr;
};

}  // namespace soak
