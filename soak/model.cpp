/*
 * Judges the runs of a soak step against the promises recorded so far and returns the first broken
 * one as a Violation. Control passes from after_step through three checks in a fixed order:
 * check_outputs records the messages sent and counts those shown in messages_, check_shown asks
 * whether older messages have come out, and check_files looks at the marker files, inboxes and
 * session cache. The later two rely on the counts made by the first. The runs of a step have no
 * order, so activity_of and sole_hook_session first reduce them to what can be relied on. at_end
 * belongs after the last step, when the tally is complete.
 */
#include "soak/model.h"

#include <cstdio>
#include <utility>

#include "harness/utf8.h"
#include "soak/host_view.h"

namespace soak {
namespace {

// What the runs of one step did to one agent.
struct AgentActivity {
  bool any_delivery = false;  // a deliver or a seeded row, killed or not
  // Set by a killed or failed check too, since it may already have removed `.idle-ready` before it
  // ended.
  bool any_check = false;
  bool any_idle = false;
  // Stays false as well for a check that could_not_show, so nothing is demanded of the messages or
  // markers it had to leave alone.
  bool completed_check = false;  // not killed, exit 0
  bool completed_idle = false;
  bool completed_delivery = false;
};

// The agent whose spool hook_soak held locked through the step, if any.
std::optional<std::size_t> held_spool(const std::vector<RunRecord>& runs) {
  for (const RunRecord& run : runs) {
    if (run.operation.kind == OperationKind::hold_spool_lock) return run.operation.agent;
  }
  return std::nullopt;
}

// A hook-check that could not show what waits, through no fault of its own: its output could
// not be written, or its agent's spool was held locked for longer than it may wait. What waited
// must wait on.
bool could_not_show(const RunRecord& run, std::optional<std::size_t> held) {
  // An empty `held` compares unequal to any agent, so in a step without a held lock the output
  // alone decides.
  return run.operation.kind == OperationKind::hook_check &&
         (run.operation.output != Operation::Output::readable || held == run.operation.agent);
}

// Folds the runs into flags per agent: any_ flags record that a run could have had an effect,
// completed_ flags that one certainly finished its work. The checks demand an effect on a
// completed_ flag and drop the demand when an any_ flag shows a run that could have undone it.
// Each run's agent must be below `agents`, as it indexes the vector directly.
std::vector<AgentActivity> activity_of(const std::vector<RunRecord>& runs, std::size_t agents) {
  std::vector<AgentActivity> activity(agents);
  std::optional<std::size_t> held = held_spool(runs);
  for (const RunRecord& run : runs) {
    AgentActivity& agent = activity[run.operation.agent];
    bool completed = !run.killed && run.exit_code == 0 && !could_not_show(run, held);
    switch (run.operation.kind) {
      case OperationKind::deliver:
      case OperationKind::seed_row:
        agent.any_delivery = true;
        agent.completed_delivery = agent.completed_delivery || completed;
        break;
      case OperationKind::hook_check:
        agent.any_check = true;
        agent.completed_check = agent.completed_check || completed;
        break;
      case OperationKind::hook_idle:
        agent.any_idle = true;
        agent.completed_idle = agent.completed_idle || completed;
        break;
      // Neither touches the flags: moving a session is no hook or delivery, and a held lock has
      // its effect through `held` above.
      case OperationKind::move_session:
      case OperationKind::hold_spool_lock:
        break;
    }
  }
  return activity;
}

// Gives the words for violation texts. check_outputs skips the last three kinds before it calls
// this, so their words do not reach a message; they keep the switch complete.
std::string subcommand_of(OperationKind kind) {
  switch (kind) {
    case OperationKind::deliver:
      return "deliver";
    case OperationKind::hook_check:
      return "hook-check";
    case OperationKind::hook_idle:
      return "hook-idle";
    case OperationKind::seed_row:
      return "seeding a row";
    case OperationKind::move_session:
      return "moving a session";
    case OperationKind::hold_spool_lock:
      return "holding a spool";
  }
  return "";
}

// The four skipped characters are the whitespace JSON allows before a value, so indented or
// newline-led JSON is still taken as an attempt at JSON.
bool begins_with_brace(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

// %g drops trailing zeros: 1500 ms gives "1.5" and 30000 ms gives "30".
std::string seconds_text(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(limit.count()) / 1000.0);
  return text;
}

// The one session that ran every hook of the step, none of them killed and one at least
// completed, with its agent; nothing when no hook ran, or hooks of two sessions did, since their
// cache writes race.
std::optional<Operation> sole_hook_session(const std::vector<RunRecord>& runs) {
  std::optional<Operation> hook;
  bool completed = false;
  for (const RunRecord& run : runs) {
    if (!is_hook(run.operation.kind)) continue;
    // A killed or overrun hook of any session voids the answer, because it may have written the
    // cache at any point or not at all.
    if (run.killed || run.overran || (hook && hook->session != run.operation.session)) {
      return std::nullopt;
    }
    // The last hook seen is kept, so the agent compared with the cache is that of the session's
    // last hook in `runs`.
    hook = run.operation;
    completed = completed || run.exit_code == 0;
  }
  if (!completed) return std::nullopt;
  return hook;
}

}  // namespace

// `initial` is the baseline for the first step's inbox comparison. It needs a perch for each
// agent, since check_files indexes it by agent number.
Model::Model(std::size_t agents, HomeFiles initial, bool host)
    : agents_(agents), host_(host), previous_(std::move(initial)) {}

// The order matters: check_outputs updates the shown counts that the other two read. previous_ and
// steps_ move on last, so that during the checks previous_ is still the state before the step and
// steps_ is the number stored in messages sent by it.
std::optional<Violation> Model::after_step(const std::vector<RunRecord>& runs,
                                           const HomeFiles& files) {
  std::optional<Violation> violation = check_outputs(runs);
  if (!violation) violation = check_shown(runs);
  if (!violation) violation = check_files(runs, files);
  previous_ = files;
  ++steps_;
  return violation;
}

std::optional<Violation> Model::check_outputs(const std::vector<RunRecord>& runs) {
  // Messages first: a check may show a message sent by a delivery beside it.
  for (const RunRecord& run : runs) {
    if (!run.operation.message) continue;
    // shown and excused are not assigned here: they belong to what checks do with the message, not
    // to its sending.
    Message& message = messages_[*run.operation.message];
    message.recipient = run.operation.agent;
    message.body = run.operation.body;
    message.step = steps_;
    message.seeded = run.operation.kind == OperationKind::seed_row;
    message.expired = run.operation.ttl == Operation::Ttl::expired;
    message.promised = run.operation.kind == OperationKind::seed_row
                           ? !message.expired
                           : !run.killed && !run.overran && run.exit_code == 0;
  }
  // Runs after the loop above so that messages sent in this same step are excused too, as the
  // killed check may have come after their delivery. An excused message may stay unseen, but a
  // second showing is still reported.
  for (const RunRecord& run : runs) {
    if ((run.killed || run.overran) && run.operation.kind == OperationKind::hook_check) {
      for (auto& [number, message] : messages_) {
        if (message.recipient == run.operation.agent) message.excused = true;
      }
    }
  }
  // The held lock excuses a non-zero exit of a delivery to that agent alone; a hook-check that
  // meets it must still exit 0.
  std::optional<std::size_t> held = held_spool(runs);
  // The checks that showed a message, with the first one they showed.
  std::vector<std::pair<const RunRecord*, std::size_t>> showing;
  for (const RunRecord& run : runs) {
    const Operation& operation = run.operation;
    // The output of a killed run is not read, so messages it may have printed keep their count and
    // a later check may still show them once.
    if (run.killed || operation.kind == OperationKind::seed_row ||
        operation.kind == OperationKind::move_session ||
        operation.kind == OperationKind::hold_spool_lock) {
      continue;
    }
    std::string who = subcommand_of(operation.kind) +
                      (operation.kind == OperationKind::deliver ? " to " : " of ") +
                      agent_name(operation.agent);
    if (run.overran) {
      return Violation{ViolationKind::run_overran,
                       who + " did not end within " + seconds_text(*run.overran) + " s"};
    }
    // Nothing was read from a check that could not write; a signal for the broken pipe may
    // have ended it.
    if (operation.output != Operation::Output::readable) continue;
    // A delivery that could not store its message in time says so, and promises nothing.
    if (run.exit_code != 0 &&
        !(operation.kind == OperationKind::deliver && held == operation.agent)) {
      return Violation{operation.kind == OperationKind::deliver ? ViolationKind::deliver_exit
                                                                : ViolationKind::hook_exit,
                       who + " exited with " + std::to_string(run.exit_code) + ", not 0"};
    }
    // Plain text passes here; output that opens with a brace must parse as a whole, so text after
    // the closing brace breaks the promise.
    if (host_ && is_hook(operation.kind) && begins_with_brace(run.stdout_text) &&
        !HostView(run.stdout_text).is_json()) {
      return Violation{ViolationKind::invalid_json,
                       who + " printed output that begins with \"{\" but is not one JSON value"};
    }
    if (operation.kind == OperationKind::hook_idle && !harness::is_blank(run.stdout_text)) {
      return Violation{ViolationKind::idle_printed, who + " printed something other than blanks"};
    }
    if (operation.kind != OperationKind::hook_check) continue;
    HostView view(run.stdout_text);
    // For JSON output the tokens of each string are joined without dropping repeats, so a message
    // carried in two strings of one output counts as shown twice.
    std::vector<std::size_t> shown = view.tokens();
    if (shown.empty() && !harness::is_blank(run.stdout_text)) {
      return Violation{ViolationKind::printed_without_message,
                       who + " showed no message but printed something other than blanks"};
    }
    for (std::size_t number : shown) {
      auto found = messages_.find(number);
      if (found == messages_.end() || found->second.recipient != operation.agent) {
        std::string owner =
            found == messages_.end() ? "nobody" : agent_name(found->second.recipient);
        return Violation{ViolationKind::shown_to_wrong_agent,
                         "message " + message_token(number) + " for " + owner +
                             " was shown by the session of " + agent_name(operation.agent)};
      }
      if (found->second.expired) {
        return Violation{ViolationKind::shown_expired,
                         "message " + message_token(number) + " for " +
                             agent_name(operation.agent) +
                             " was shown although its time to live had passed before it was "
                             "written"};
      }
      // The count lasts for the whole soak: shown once in step 3 and again in step 7 makes 2 and
      // is reported in step 7.
      if (++found->second.shown > 1) {
        return Violation{ViolationKind::shown_twice, "message " + message_token(number) + " for " +
                                                         agent_name(operation.agent) +
                                                         " was shown twice"};
      }
    }
    if (!shown.empty()) showing.emplace_back(&run, shown.front());
    // Only once each message is known to be shown once: a repeat says more than its form.
    for (std::size_t number : shown) {
      const Message& message = messages_.at(number);
      if (auto alteration = view.alteration(message.body, message_token(number))) {
        return Violation{ViolationKind::shown_altered, "message " + message_token(number) +
                                                           " for " + agent_name(operation.agent) +
                                                           " was shown altered\n" + *alteration};
      }
    }
  }
  // Once every run's messages are counted, so that a message shown twice is reported as that: a
  // host's hook settings find the messages by these two texts.
  for (const auto& [run, token] : showing) {
    for (const char* text : {"hookSpecificOutput", "vorn_messages"}) {
      // Searched in the raw output rather than in the strings HostView collects, so the text may
      // stand anywhere in it.
      if (run->stdout_text.find(text) == std::string::npos) {
        return Violation{ViolationKind::envelope_missing,
                         "hook-check of " + agent_name(run->operation.agent) + " showed message " +
                             message_token(token) + " without \"" + text + "\" in its output"};
      }
    }
  }
  return std::nullopt;
}

// A message sent in step 4 is not judged while steps_ is 4, because the check may have run before
// the delivery. In step 5 the test 4 < 5 holds, and a completed check must have raised shown above
// 0 by then. A killed check beside it has already excused the message.
std::optional<Violation> Model::check_shown(const std::vector<RunRecord>& runs) const {
  std::vector<AgentActivity> activity = activity_of(runs, agents_);
  for (const auto& [number, message] : messages_) {
    if (activity[message.recipient].completed_check && message.step < steps_ && message.promised &&
        !message.excused && message.shown == 0) {
      return Violation{ViolationKind::not_shown,
                       "message " + message_token(number) + " for " +
                           agent_name(message.recipient) +
                           " was not shown by the next hook-check of its session"};
    }
  }
  return std::nullopt;
}

std::optional<Violation> Model::check_files(const std::vector<RunRecord>& runs,
                                            const HomeFiles& files) const {
  std::vector<AgentActivity> activity = activity_of(runs, agents_);
  for (std::size_t agent = 0; agent < agents_; ++agent) {
    const AgentActivity& done = activity[agent];
    const PerchFiles& perch = files.perches[agent];
    std::string name = agent_name(agent);
    // A check in the same step, even a killed one, may have removed `.idle-ready` after the idle
    // run wrote it.
    if (done.completed_idle && !done.any_check && !perch.idle_ready) {
      return Violation{ViolationKind::idle_ready_missing,
                       "hook-idle of " + name + " did not leave .idle-ready"};
    }
    // A delivery beside the check may rightly have set the marker again after the check cleared
    // it.
    if (done.completed_check && !done.any_delivery && perch.has_messages) {
      return Violation{ViolationKind::has_messages_left,
                       "hook-check of " + name + " left .has-messages in place"};
    }
    if (done.completed_check && !done.any_idle && perch.idle_ready) {
      return Violation{ViolationKind::idle_ready_left,
                       "hook-check of " + name + " left .idle-ready in place"};
    }
    // Tested whatever ran in the step: if a check beside a delivery clears the marker but leaves
    // the new message unshown, no order of the two excuses it. Expired rows are not promised and
    // need no marker.
    if (!perch.has_messages) {
      for (const auto& [number, message] : messages_) {
        if (message.recipient == agent && message.promised && !message.excused &&
            message.shown == 0) {
          return Violation{ViolationKind::waiting_without_marker,
                           "message " + message_token(number) + " waits for " + name +
                               " but .has-messages is missing"};
        }
      }
    }
    // Names and contents are both compared, so an entry added, removed or rewritten counts. A
    // killed delivery also lifts the check, as it may have left something behind.
    if (!done.any_delivery && perch.inbox != previous_.perches[agent].inbox) {
      return Violation{ViolationKind::inbox_touched,
                       "the inbox of " + name + " changed in a step without a delivery to it"};
    }
  }
  if (std::optional<Operation> hook = sole_hook_session(runs)) {
    // An absent cache becomes an empty string, and the reference keeps that temporary alive to the
    // end of the block.
    const std::string& cache = files.session_cache ? *files.session_cache : std::string();
    std::string session = session_id(hook->session);
    std::string agent = agent_name(hook->agent);
    if (!files.session_cache || cache.find(session) == std::string::npos ||
        cache.find(agent) == std::string::npos) {
      return Violation{ViolationKind::session_cache_wrong,
                       "after a hook of " + session +
                           ", .session-cache does not name the session "
                           "and its agent " +
                           agent};
    }
  }
  return std::nullopt;
}

// `spools` is indexed by agent. Messages never shown are looked for first, over the whole tally,
// before any row is examined.
std::optional<Violation> Model::at_end(const std::vector<std::vector<SpoolRow>>& spools) const {
  for (const auto& [number, message] : messages_) {
    if (message.promised && !message.excused && message.shown == 0) {
      return Violation{ViolationKind::not_shown, "message " + message_token(number) + " for " +
                                                     agent_name(message.recipient) +
                                                     " was never shown"};
    }
  }
  for (const auto& [number, message] : messages_) {
    // Rows are demanded for seeded messages alone; an excused one is passed over even if it was
    // shown.
    if (!message.seeded || !message.promised || message.excused || message.shown != 1) continue;
    std::string what = "message " + message_token(number) + " for " +
                       agent_name(message.recipient) + " was shown, but its row in spool.db ";
    std::optional<std::int64_t> delivered;
    if (message.recipient < spools.size()) {
      for (const SpoolRow& row : spools[message.recipient]) {
        // Rows are matched by body, and a match with delivered 1 ends the search. Matches with 0
        // and then 1 pass; 0 and then 2 leave 2 to be reported.
        if (row.body != message.body) continue;
        delivered = row.delivered;
        if (row.delivered == 1) break;
      }
    }
    // Also reached when the recipient has no entry in `spools` or its list is empty.
    if (!delivered) return Violation{ViolationKind::shown_row_not_kept, what + "is gone"};
    if (*delivered != 1) {
      return Violation{ViolationKind::shown_row_not_kept,
                       what + "has delivered " + std::to_string(*delivered) + ", not 1"};
    }
  }
  return std::nullopt;
}

}  // namespace soak
