/*
 * Judges one step of a soak run, or its end, against a fixed table of promises. Each check reads
 * only the facts handed to it and gives an empty optional when its promise holds, or else a Breach
 * for the first fault it meets. Model::after_step and Model::at_end walk the table in order and
 * stop at the first breach, so a row's place decides which promise a fault is reported under. The
 * checks keep nothing between calls: counts and places that span steps reach them through the
 * facts. Many pass over a case on purpose because another row judges it, so loosening one can
 * leave a case that no row covers.
 */
#include "soak/promises/promises.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <variant>

#include "harness/utf8.h"
#include "soak/plan/seconds.h"
#include "soak/promises/message_elements.h"

namespace soak {
namespace {

using Broken = std::optional<Breach>;

// Skips the four characters JSON counts as whitespace, so "\n {" begins with a brace. Empty or
// blank text has no first character and gives false.
bool begins_with_brace(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

// The shown-message checks call it where times_shown is above 0 or the recipient was matched to
// the run's agent, so the number it names is an agent's and not no_agent.
std::string message_for(std::size_t number, std::size_t agent) {
  return "message " + message_token(number) + " for " + agent_name(agent);
}

// A run whose output was read, of the given kind.
bool read_run(const CliRun& run, OperationKind kind) {
  // The output is empty for a run that overran its limit or whose output the host did not read;
  // such a run says nothing about what was printed. Killed runs never get this far, as cli_runs_of
  // leaves them out.
  return run.output && run.record->operation.kind == kind;
}

// overran holds the limit the run went past, not the time it took. The row stands first in the
// table, so a hang is reported as a hang before any check of what the run left behind.
Broken ends_in_time(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    if (run.record->overran) {
      return run.who + " did not end within " + seconds_text(*run.record->overran) + " s";
    }
  }
  return std::nullopt;
}

// Shared by the two exit promises: hooks says which half of the runs to judge, and the other half
// is skipped. Every excuse after the first test is for deliveries only, so a hook that ended in
// time has no way to pass but exit code 0.
Broken exits_zero(const StepFacts& facts, bool hooks) {
  for (const CliRun& run : facts.cli_runs) {
    const Operation& operation = run.record->operation;
    // Whether its output could be written or was read changes nothing: a run ended at the
    // limit is ends-in-time's, any other run that was not killed exits 0.
    if (run.record->overran || run.record->exit_code == 0 || is_hook(operation.kind) != hooks) {
      continue;
    }
    // A delivery that could not store its message in time says so, and promises nothing.
    if (!hooks && facts.held_spool == operation.agent) continue;
    // An empty optional equals no agent number, so in a step without such a trigger this excuses
    // nobody. With one, only deliveries to that one agent are let off.
    if (!hooks && facts.refusing_spool == operation.agent) continue;
    // Without a home the CLI has no place to look for the recipient's spool.
    if (!hooks && operation.no_home) continue;
    // One whose body could not be read must fail: unread-body-refused's to judge.
    if (!hooks && operation.input != Operation::Input::given) continue;
    // A name the host must not show as it is, an empty sender, or a name of no agent may be
    // refused.
    if (!hooks && (!name_controls(operation.sender).empty() || operation.sender.empty() ||
                   !operation.recipient.empty())) {
      continue;
    }
    // A usage error and a body past the longest must fail: delivery-status's to judge.
    if (!hooks &&
        (operation.over_limit || operation.command_line != Operation::CommandLine::whole)) {
      continue;
    }
    // The signal is named first because it tells more than an exit code. It is not the kill a step
    // plans: runs killed that way are not among cli_runs.
    if (!run.record->signal.empty()) {
      return run.who + " was killed by " + run.record->signal + " instead of exiting 0";
    }
    return run.who + " exited with " + std::to_string(run.record->exit_code) + ", not 0";
  }
  return std::nullopt;
}

// Binds the flag so that the table can hold a plain function of the facts.
Broken hook_exits_zero(const StepFacts& facts) { return exits_zero(facts, true); }

Broken delivery_exits_zero(const StepFacts& facts) { return exits_zero(facts, false); }

// Judges only output that a host would take for JSON by its first character; anything else counts
// as plain text and passes, however it goes on. The encoding is tested before the syntax so that
// the breach names the nearer cause.
Broken json_when_braced(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    if (!run.output || !is_hook(run.record->operation.kind) ||
        !begins_with_brace(run.record->stdout_text)) {
      continue;
    }
    // A host's JSON reader refuses text that is not UTF-8 (an encoded surrogate, a code point
    // past U+10FFFF) before it looks at a single value.
    if (!run.record->stdout_utf8) {
      return run.who +
             " printed output that begins with \"{\" but is not valid UTF-8, which JSON text "
             "must be";
    }
    if (!run.output->is_json()) {
      return run.who + " printed output that begins with \"{\" but is not one JSON value";
    }
  }
  return std::nullopt;
}

// Only output that was read is judged, so a hook-idle with an unwritable output passes here.
Broken idle_prints_nothing(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    if (read_run(run, OperationKind::hook_idle) && !harness::is_blank(run.record->stdout_text)) {
      return run.who + " printed something other than blanks";
    }
  }
  return std::nullopt;
}

// Catches text printed without a message in it, such as a greeting or an empty envelope. It holds
// for a check of an empty session id too: text without a message is caught here, text with one by
// to_its_session.
Broken quiet_when_empty(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    if (read_run(run, OperationKind::hook_check) && run.shown_messages.empty() &&
        !harness::is_blank(run.record->stdout_text)) {
      return run.who + " showed no message but printed something other than blanks";
    }
  }
  return std::nullopt;
}

// A run that is nobody's may show nothing at all, so its first message is already the breach. For
// any other run each message must be known and belong to the agent of the run. Messages sent in
// this very step are in the map already, so "nobody" means that no message of the whole run has
// that number.
Broken to_its_session(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    if (nobodys(run.record->operation) && !run.shown_messages.empty()) {
      std::size_t number = run.shown_messages.front();
      auto found = facts.messages.find(number);
      std::string owner =
          found == facts.messages.end() ? "nobody" : agent_name(found->second.recipient);
      return "message " + message_token(number) + " for " + owner + " was shown by " + run.who;
    }
    // The agent of an operation means something only past the test above, since a nobody's run
    // stands for no agent.
    std::size_t agent = run.record->operation.agent;
    for (std::size_t number : run.shown_messages) {
      auto found = facts.messages.find(number);
      if (found != facts.messages.end() && found->second.recipient == agent) continue;
      std::string owner =
          found == facts.messages.end() ? "nobody"
          : found->second.recipient == no_agent
              ? "\"" + visible_text(found->second.addressed_to) + "\", which is no agent's name,"
              : agent_name(found->second.recipient);
      return "message " + message_token(number) + " for " + owner +
             " was shown by the session of " + agent_name(agent);
    }
  }
  return std::nullopt;
}

// times_shown is carried from step to step with the message, so this breaks in the step where an
// expired message is first shown.
Broken expired_never_shown(const StepFacts& facts) {
  for (const auto& [number, message] : facts.messages) {
    if (message.expired && message.times_shown > 0) {
      return message_for(number, message.recipient) +
             " was shown although its time to live had passed before it was written";
    }
  }
  return std::nullopt;
}

// The count covers the whole run: one show in step 4 and one in step 9 make 2, and so do two
// entries in the output of a single check. Dropping a spool clears a message's promise but not its
// count. Shows by a wrong session are not counted; to_its_session judges those.
Broken shown_once(const StepFacts& facts) {
  for (const auto& [number, message] : facts.messages) {
    if (message.times_shown > 1) return message_for(number, message.recipient) + " was shown twice";
  }
  return std::nullopt;
}

// Compares each shown body with the body that was sent, found by its token in the host's reading
// of the output. shown_messages is filled only where the output was read, so run.output has a
// value whenever the inner loop has an entry.
Broken shown_whole(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    for (std::size_t number : run.shown_messages) {
      auto found = facts.messages.find(number);
      // Whose it is, is to-its-session's to judge.
      if (found == facts.messages.end()) continue;
      const Message& message = found->second;
      if (message.recipient != run.record->operation.agent) continue;
      if (auto alteration = run.output->alteration(message.body, message_token(number))) {
        // The breach carries the alteration itself beside its text, and the Model hands both on in
        // the Violation.
        return Breach(message_for(number, message.recipient) + " was shown altered\n" +
                          alteration_text(*alteration),
                      *alteration);
      }
    }
  }
  return std::nullopt;
}

// Looks for both words anywhere in the raw output and says nothing about how they are nested. The
// structure is shown_as_element's to judge, and that row counts only in the host profile.
Broken shown_in_envelope(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    if (run.shown_messages.empty()) continue;
    for (const char* text : {"hookSpecificOutput", "vorn_messages"}) {
      if (run.record->stdout_text.find(text) == std::string::npos) {
        return run.who + " showed message " + message_token(run.shown_messages.front()) +
               " without \"" + text + "\" in its output";
      }
    }
  }
  return std::nullopt;
}

// Checks each message's own element first, then that its sender and body stand where those of
// earlier messages stood. The facts are constant, so a copy of the places is narrowed here; that
// also sets two messages of one step against each other. The Model narrows its kept places
// separately, after all the checks.
Broken shown_as_element(const StepFacts& facts) {
  RolePlaces roles = facts.roles;
  for (const CliRun& run : facts.cli_runs) {
    if (run.shown_messages.empty()) continue;
    // The Model has read the elements already when the host profile is on; otherwise they are read
    // here. Either way the conditional yields a temporary, which the reference keeps alive until
    // the end of the loop body.
    const auto& read = run.elements ? *run.elements : MessageElements::read_view(*run.output);
    // A string in place of the elements is the reason the XML could not be read. No message of
    // that output can then be judged on its own.
    if (const auto* failure = std::get_if<std::string>(&read)) {
      return run.who + " showed message " + message_token(run.shown_messages.front()) +
             " in a vorn_messages element that is not well-formed XML: " + *failure;
    }
    const MessageElements& elements = std::get<MessageElements>(read);
    for (std::size_t number : run.shown_messages) {
      auto found = facts.messages.find(number);
      // Whose it is, is to-its-session's to judge.
      if (found == facts.messages.end() || found->second.recipient != run.record->operation.agent) {
        continue;
      }
      const Message& message = found->second;
      Roles places;
      std::optional<Misplacement> misplaced =
          elements.misplacement(number, message.sender, message.body, &places);
      // The places are of use only when nothing was misplaced. A message can be right in itself
      // and still break the promise, when its places do not agree with those left by the messages
      // before it.
      if (!misplaced) {
        if (std::optional<std::string> moved = roles.narrow(places)) {
          return message_for(number, message.recipient) + " " + *moved;
        }
        continue;
      }
      std::string text = message_for(number, message.recipient) + " " + misplaced->text;
      // Some misplacements have no altered text to point at; their breach is the sentence alone.
      if (!misplaced->alteration) return text;
      return Breach(text + "\n" + alteration_text(*misplaced->alteration), *misplaced->alteration);
    }
  }
  return std::nullopt;
}

// Two rules in one check: a message addressed to no agent must not be shown at all, and a shown
// message must not bring along a control character of its sender's name. The first overlaps with
// to_its_session, but still holds when that row is skipped by name.
Broken names_without_controls(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    for (std::size_t number : run.shown_messages) {
      auto found = facts.messages.find(number);
      if (found == facts.messages.end()) continue;
      if (found->second.recipient == no_agent) {
        return run.who + " showed message " + message_token(number) + ", addressed to \"" +
               visible_text(found->second.addressed_to) + "\", which is no agent's name";
      }
      const std::string& sender = found->second.sender;
      for (const std::string& control : name_controls(sender)) {
        for (std::string_view text : run.output->texts()) {
          if (text.find(control) == std::string_view::npos) continue;
          return run.who + " showed message " + message_token(number) + " from \"" +
                 visible_text(sender) + "\" with " + visible_text(control) +
                 " of the name as it is in its output";
        }
      }
    }
  }
  return std::nullopt;
}

// Holds a check only to limits that were set; with neither there is nothing to judge, as a
// documented default only allows a check to stop early. Sizes are those of the bodies as sent,
// without markup or escaping, and another agent's messages are not counted.
Broken within_share(const StepFacts& facts) {
  if (!facts.share.messages && !facts.share.bytes) return std::nullopt;
  for (const CliRun& run : facts.cli_runs) {
    std::size_t shown = 0;
    std::size_t bytes = 0;
    for (std::size_t number : run.shown_messages) {
      auto found = facts.messages.find(number);
      if (found == facts.messages.end() || found->second.recipient != run.record->operation.agent) {
        continue;
      }
      ++shown;
      bytes += found->second.body.size();
    }
    // Reaching the limit is allowed: with 3, a check may show 3 messages and breaks the promise
    // with 4.
    if (facts.share.messages && shown > *facts.share.messages) {
      return run.who + " showed " + std::to_string(shown) + " messages, more than the " +
             std::to_string(*facts.share.messages) + " of --check-messages";
    }
    // A message larger than the limit must still be deliverable, so one shown alone passes at any
    // size. With a limit of 1000 bytes, a single body of 1500 passes, while bodies of 600 and 500,
    // 1100 together, do not.
    if (facts.share.bytes && shown > 1 && bytes > *facts.share.bytes) {
      return run.who + " showed " + std::to_string(shown) + " messages with bodies of " +
             std::to_string(bytes) + " bytes, more than the " + std::to_string(*facts.share.bytes) +
             " of --check-bytes";
    }
  }
  return std::nullopt;
}

// Judges a message only from the step after its own: within one step the check may have run before
// the delivery stored it. A message sent in step 4 beside a check is first due in step 5. A check
// that could not show its output, or met a held spool, does not count as completed, and one that
// showed a full share may leave the rest.
Broken shown_by_next_check(const StepFacts& facts) {
  for (const auto& [number, message] : facts.messages) {
    // Must come before the next line: no_agent is not an index into the activity.
    if (message.recipient == no_agent) continue;
    const AgentActivity& done = facts.activity[message.recipient];
    if (done.completed_check && !done.left_for_next_check && message.step < facts.step &&
        message.waiting()) {
      return message_for(number, message.recipient) +
             " was not shown by the next hook-check of its session";
    }
  }
  return std::nullopt;
}

// Shares a row with shown_by_next_check. Once the last checks have run, neither a full share nor
// the step a message came in excuses it any longer.
Broken shown_by_last_check(const EndFacts& facts) {
  for (const auto& [number, message] : *facts.messages) {
    if (message.waiting()) return message_for(number, message.recipient) + " was never shown";
  }
  return std::nullopt;
}

// Checked for each agent, with what the step did to it and the files of its perch after.
template <typename Check>
Broken for_each_agent(const StepFacts& facts, Check check) {
  // The activity has one entry for each agent of the Model, and the perches must have as many. The
  // lowest agent at fault is the one reported.
  for (std::size_t agent = 0; agent < facts.activity.size(); ++agent) {
    if (Broken broken = check(agent, facts.activity[agent], facts.after->perches[agent])) {
      return broken;
    }
  }
  return std::nullopt;
}

// Any hook-check beside it, even one that was killed, lifts the promise: it clears .idle-ready,
// and nothing tells which of the two came last.
Broken idle_leaves_ready(const StepFacts& facts) {
  return for_each_agent(
      facts, [](std::size_t agent, const AgentActivity& done, const PerchFiles& perch) -> Broken {
        if (!done.completed_idle || done.any_check || perch.idle_ready) return std::nullopt;
        return "hook-idle of " + agent_name(agent) + " did not leave .idle-ready";
      });
}

// A delivery in the same step may have set the marker again after the check, even a delivery that
// failed or was killed. After a full share the marker has to stay, since marker_while_waiting asks
// for it while messages wait.
Broken check_clears_has_messages(const StepFacts& facts) {
  return for_each_agent(
      facts, [](std::size_t agent, const AgentActivity& done, const PerchFiles& perch) -> Broken {
        if (!done.completed_check || done.any_delivery || done.left_for_next_check ||
            !perch.has_messages) {
          return std::nullopt;
        }
        return "hook-check of " + agent_name(agent) + " left .has-messages in place";
      });
}

// The mirror of idle_leaves_ready: here a hook-idle beside the check lifts the promise. A full
// share is no excuse, as this file does not tell of messages.
Broken check_clears_idle_ready(const StepFacts& facts) {
  return for_each_agent(
      facts, [](std::size_t agent, const AgentActivity& done, const PerchFiles& perch) -> Broken {
        if (!done.completed_check || done.any_idle || !perch.idle_ready) return std::nullopt;
        return "hook-check of " + agent_name(agent) + " left .idle-ready in place";
      });
}

// Asks every waiting message of the run for its marker, not only those of this step. A check that
// removes the marker before its output is known to be written breaks this, since what it failed to
// show still waits.
Broken marker_while_waiting(const StepFacts& facts) {
  for (const auto& [number, message] : facts.messages) {
    if (message.waiting() && !facts.after->perches[message.recipient].has_messages) {
      return "message " + message_token(number) + " waits for " + agent_name(message.recipient) +
             " but .has-messages is missing";
    }
  }
  return std::nullopt;
}

// Compares the inbox with the files the last step left. Any delivery to the agent lifts the
// promise, however it ended, since a killed one may already have written.
Broken inbox_untouched(const StepFacts& facts) {
  return for_each_agent(
      facts, [&](std::size_t agent, const AgentActivity& done, const PerchFiles& perch) -> Broken {
        if (done.any_delivery || perch.inbox == facts.before->perches[agent].inbox)
          return std::nullopt;
        return "the inbox of " + agent_name(agent) + " changed in a step without a delivery to it";
      });
}

// sole_hook is set only when all hooks of the step were of one session, none was killed, overran
// or was nobody's, and at least one exited 0. With two sessions in a step, either could have
// written the cache last.
Broken cache_names_session(const StepFacts& facts) {
  if (!facts.sole_hook || facts.session_cache_blocked) return std::nullopt;
  const std::optional<std::string>& cache = facts.after->session_cache;
  std::string session = session_id(facts.sole_hook->session);
  std::string agent = agent_name(facts.sole_hook->agent);
  // The cache is searched as text, so its layout is free as long as both names are in it. A
  // missing cache is a breach.
  if (cache && cache->find(session) != std::string::npos &&
      cache->find(agent) != std::string::npos) {
    return std::nullopt;
  }
  return "after a hook of " + session +
         ", .session-cache does not name the session and its agent " + agent;
}

// The other side of the excuse in exits_zero. Any non-zero end passes here; delivery_status is
// what narrows it to 1.
Broken unread_body_refused(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    const Operation& operation = run.record->operation;
    if (operation.kind != OperationKind::deliver || operation.input == Operation::Input::given ||
        run.record->exit_code != 0 || run.record->overran) {
      continue;
    }
    return run.who + " exited 0, though its standard input was " +
           (operation.input == Operation::Input::closed ? "closed" : "unreadable") +
           " and no body could be read";
  }
  return std::nullopt;
}

// Judges the kind of failure where exits_zero judges whether one was allowed. A bad command line
// is settled first, as it alone calls for 2; for the rest 2 is as wrong as any status but 0 and 1.
// A status of 1 always passes here, even for a delivery that should have been stored: that one is
// delivery_exits_zero's.
Broken delivery_status(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    const Operation& operation = run.record->operation;
    if (operation.kind != OperationKind::deliver || run.record->overran) continue;
    std::string ended = run.record->signal.empty()
                            ? "exited with " + std::to_string(run.record->exit_code)
                            : "was killed by " + run.record->signal;
    if (operation.command_line != Operation::CommandLine::whole) {
      if (run.record->exit_code == 2) continue;
      std::string_view wrong =
          operation.command_line == Operation::CommandLine::no_sender ? "had no sender"
          : operation.command_line == Operation::CommandLine::extra_argument
              ? "had an argument after the sender"
          : operation.command_line == Operation::CommandLine::unknown_subcommand
              ? "named a subcommand the CLI does not have"
              : "had no subcommand";
      return run.who + " " + ended + ", not 2, though its command line " + std::string(wrong);
    }
    if (run.record->exit_code != 0 && run.record->exit_code != 1) {
      return run.who + " " + ended + ", neither 0 (stored) nor 1 (refused)";
    }
    // From here on the CLI claims to have stored the message, so each remaining case is one where
    // it had to refuse.
    if (run.record->exit_code != 0) continue;
    if (operation.over_limit) {
      return run.who + " exited 0, though its body of " + std::to_string(operation.body.size()) +
             " bytes is a byte longer than the longest a body holds";
    }
    if (!operation.recipient.empty()) {
      return run.who + " exited 0, though \"" + visible_text(operation.recipient) +
             "\" names no agent: it had to be refused";
    }
  }
  // Runs over the messages of all steps, since a refused message may have been stored all the same
  // and come up in a later check.
  for (const auto& [number, message] : facts.messages) {
    if (message.refused && message.times_shown > 0) {
      return "message " + message_token(number) +
             " was shown, though its delivery was to be "
             "refused";
    }
  }
  return std::nullopt;
}

// A file that a step's own open_to_others opened is not the CLI's doing. The Model forgets that
// excuse once the file is private again or gone, so the same file found open later is a breach.
Broken files_private(const StepFacts& facts) {
  for (const auto& [file, mode] : facts.after->open_to_others) {
    if (std::find(facts.opened_by_others.begin(), facts.opened_by_others.end(), file) !=
        facts.opened_by_others.end()) {
      continue;
    }
    return file + " has mode " + mode + ": others than the user may open it";
  }
  return std::nullopt;
}

// Gives no excuse for files another program opened, unlike files_private: a delivery that exits 0
// must have closed them again. It looks at the spool and the marker only, and only after a
// delivery to a real agent.
Broken delivery_makes_private(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    const Operation& operation = run.record->operation;
    if (operation.kind != OperationKind::deliver || run.record->exit_code != 0 ||
        run.record->overran || nobodys(operation) || !operation.recipient.empty()) {
      continue;
    }
    const std::string agent = agent_name(operation.agent);
    for (const auto& [file, mode] : facts.after->open_to_others) {
      if (file == agent + "/spool.db" || file == agent + "/.has-messages") {
        return "after " + run.who + " exited 0, " + file + " has mode " + mode +
               ": others than the user may read its messages";
      }
    }
  }
  return std::nullopt;
}

// Takes only seeded rows that are still promised, so a spool dropped or registered afresh since is
// not asked for them. A message that a killed check may have taken, or one not shown exactly once,
// proves nothing about its row.
Broken shown_row_kept(const EndFacts& facts) {
  for (const auto& [number, message] : *facts.messages) {
    if (!message.seeded || !message.promised || message.excused || message.times_shown != 1)
      continue;
    std::optional<std::int64_t> delivered;
    if (message.recipient < facts.spools->size()) {
      // Rows are matched by body, and several may be equal. One marked 1 settles it: values 0 and
      // 1 pass, while 0 and 0 report 0. With no match the optional stays empty, which reads as a
      // row that is gone.
      for (const StoredRow& row : (*facts.spools)[message.recipient]) {
        if (row.body != message.body) continue;
        delivered = row.delivered;
        if (row.delivered == 1) break;
      }
    }
    std::string what =
        message_for(number, message.recipient) + " was shown, but its row in spool.db ";
    if (!delivered) return what + "is gone";
    if (*delivered != 1) return what + "has delivered " + std::to_string(*delivered) + ", not 1";
  }
  return std::nullopt;
}

// Applies only to a step that planted a link, not another kind of file. The check counts on the
// linked file being empty to start with, so a single byte in it, or its absence, shows that
// something went through the link.
Broken links_never_followed(const StepFacts& facts) {
  if (!facts.planted_at_spool || facts.planted_at_spool->planted != Operation::Planted::link) {
    return std::nullopt;
  }
  if (facts.after->linked_file && facts.after->linked_file->empty()) return std::nullopt;
  const Operation& plant = *facts.planted_at_spool;
  return "the file that a link at " + agent_name(plant.agent) + "/" +
         planted_file_name(plant.planted_at) + " points to was " +
         (facts.after->linked_file
              ? "written (" + std::to_string(facts.after->linked_file->size()) + " bytes)"
              : std::string("removed")) +
         ": the link was followed";
}

// Keep the order in mind when adding a row: to-its-session stands before shown-whole and
// shown-as-element, which pass over messages of another agent and leave them to it. Names are what
// a run's skip list and promise_named match, so each must be unique and stay as it is. Rows
// without labels give name, sentence, after_step and, if there is one, at_end; a row with neither
// function would never be judged.
constexpr std::array table{
    Promise{"ends-in-time",
            "Every run of the CLI ends within the run limit, or the busy wait later beside a held "
            "spool or a hook-check whose host reads late: a hook that never returns blocks its "
            "host at every prompt.",
            ends_in_time},
    Promise{"hook-exits-zero",
            "A hook that was not killed exits 0, even when its output cannot be written or its "
            "spool is held locked.",
            hook_exits_zero},
    Promise{"delivery-exits-zero",
            "A delivery that was not killed exits 0, unless its recipient's spool was held locked "
            "for longer than it may wait, refused every insert, had its table changed by another "
            "program or had another file at one of its names, it had no home, a name it was "
            "given holds a control character, is empty or names no agent, or delivery-status "
            "wants it refused.",
            delivery_exits_zero},
    Promise{.name = "json-when-braced",
            .sentence = "Hook output that begins with \"{\" is one valid JSON value, in valid "
                        "UTF-8.",
            .after_step = json_when_braced,
            .host_only = true},
    Promise{"idle-prints-nothing", "hook-idle prints nothing, or blanks only.",
            idle_prints_nothing},
    Promise{"quiet-when-empty",
            "A hook-check that shows no message prints nothing, or blanks only.", quiet_when_empty},
    Promise{"to-its-session",
            "A message is shown only by a hook-check of its recipient's session: never by one of "
            "an empty session id, or one without a home.",
            to_its_session},
    Promise{.name = "expired-never-shown",
            .sentence =
                "A spool row whose time to live had passed before it was written is never shown.",
            .after_step = expired_never_shown,
            .host_only = true},
    Promise{"shown-once", "A message is never shown twice.", shown_once},
    Promise{"shown-whole",
            "A message is shown whole, as the host reads the output: markup written as a "
            "character entity and broken UTF-8 written as U+FFFD are the only changes allowed.",
            shown_whole},
    Promise{"shown-in-envelope",
            "An output that shows a message holds \"hookSpecificOutput\" and \"vorn_messages\".",
            shown_in_envelope},
    Promise{.name = "shown-as-element",
            .sentence =
                "Read as XML, as the host reads it, the content of \"vorn_messages\" is "
                "well-formed and holds each message in an element of its own, with its sender "
                "exactly (an attribute's value or an element's whole text) and its body whole in "
                "one text: no markup of a body is read as markup. Every sender stands in one place "
                "(the same attribute, or the text of the same element) and every body in another.",
            .after_step = shown_as_element,
            .host_only = true},
    Promise{.name = "names-without-controls",
            .sentence = "A control character (C0, DEL or C1) or a bidirectional control in a "
                        "sender's name never reaches the host's reading of a hook's output as it "
                        "is: the CLI refuses the delivery, or shows the name without it; a "
                        "delivery to a name that holds one is shown to no agent.",
            .after_step = names_without_controls,
            .host_only = true},
    Promise{"within-share",
            "With --check-messages or --check-bytes, a hook-check shows at most that many "
            "messages, and bodies of at most that many bytes unless it shows one message alone.",
            within_share},
    Promise{
        "shown-by-next-check",
        "A promised message (its delivery exited 0, or its row was seeded) is shown by the next "
        "hook-check of its recipient's session that can show it, and at the end by the last "
        "ones at the latest; a check that shows 100 messages (or --check-messages), or bodies that "
        "with the next one would pass 1 MiB (or --check-bytes), may leave the rest to the checks "
        "after it.",
        shown_by_next_check, shown_by_last_check},
    Promise{"idle-leaves-ready",
            "hook-idle leaves .idle-ready in its perch when no hook-check ran beside it.",
            idle_leaves_ready},
    Promise{"check-clears-has-messages",
            "A hook-check leaves no .has-messages in its perch when no message came beside it "
            "and it left none for the next check.",
            check_clears_has_messages},
    Promise{"check-clears-idle-ready",
            "A hook-check leaves no .idle-ready in its perch when no hook-idle ran beside it.",
            check_clears_idle_ready},
    Promise{"marker-while-waiting",
            "A message that waits has .has-messages beside it, also after a hook-check whose "
            "output could not be written.",
            marker_while_waiting},
    Promise{"inbox-untouched",
            "A hook never touches an inbox: it changes only in a step with a delivery to its "
            "agent.",
            inbox_untouched},
    Promise{"cache-names-session",
            "After the hooks of a step, all of one session and none killed, the session cache "
            "names that session and the agent they ran for, also when they found the cache cut "
            "short; unless a folder stood at the cache's name.",
            cache_names_session},
    Promise{.name = "unread-body-refused",
            .sentence = "A delivery whose body cannot be read (its standard input closed, or "
                        "failing every read) exits non-zero: its sender must learn that nothing "
                        "was sent.",
            .after_step = unread_body_refused,
            .host_only = true},
    Promise{.name = "files-private",
            .sentence = "The files the CLI makes for an agent (in its perch, and the session "
                        "cache) are the user's alone: on POSIX no right for group or others.",
            .after_step = files_private,
            .host_only = true},
    Promise{
        .name = "shown-row-kept",
        .sentence =
            "A spool row that hook_soak wrote and a hook-check showed stays in the spool, marked "
            "delivered.",
        .at_end = shown_row_kept},
    Promise{.name = "delivery-status",
            .sentence = "A delivery that was not killed exits 0 when it stored its message and 1 "
                        "when it did not; it exits 1 for a name that is no agent's (no perch, or a "
                        "control character in it) and for a body longer than 1 MiB (or --max-body, "
                        "if longer), and 2 for a command line that is not deliver, a recipient "
                        "and a sender, and what it refused is never shown.",
            .after_step = delivery_status,
            .host_only = true},
    Promise{.name = "links-never-followed",
            .sentence = "A link that another program put at an agent's spool, its journal or its "
                        "WAL's files is never followed: the file it points to is never changed.",
            .after_step = links_never_followed,
            .host_only = true},
    Promise{.name = "delivery-makes-private",
            .sentence = "After a delivery to an agent exits 0, its spool.db and .has-messages are "
                        "the user's alone, also when another program had opened them to others: "
                        "on POSIX no right for group or others on what holds its messages.",
            .after_step = delivery_makes_private,
            .host_only = true},
};

}  // namespace

// The span views the constant table, which lives as long as the program, so it may be kept.
std::span<const Promise> promises() { return table; }

// Matches the whole name exactly and gives null for an unknown one, which the caller must test
// for. The pointer is into the table and stays valid.
const Promise* promise_named(std::string_view name) {
  for (const Promise& promise : table) {
    if (promise.name == name) return &promise;
  }
  return nullptr;
}

}  // namespace soak
