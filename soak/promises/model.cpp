#include "soak/promises/model.h"

#include <algorithm>
#include <utility>

#include "soak/promises/promises.h"

namespace soak {
namespace {

// The agent whose spool hook_soak held locked through the step, if any: one let go within the
// busy wait was only waited for.
std::optional<std::size_t> held_spool(const std::vector<RunRecord>& runs) {
  for (const RunRecord& run : runs) {
    // A spool with something else at one of its names, or whose table another program changed, is
    // as good as held: a delivery may fail, and a check may show nothing. One held for less than
    // the busy wait was only waited for.
    const OperationKind kind = run.operation.kind;
    if ((kind == OperationKind::hold_spool_lock && !run.operation.hold_permille) ||
        kind == OperationKind::hold_spool_read || kind == OperationKind::plant_at_spool ||
        kind == OperationKind::rename_column) {
      return run.operation.agent;
    }
  }
  return std::nullopt;
}

// The agent whose spool another program's trigger made refuse every insert through the step.
std::optional<std::size_t> refusing_spool(const std::vector<RunRecord>& runs) {
  for (const RunRecord& run : runs) {
    if (run.operation.kind == OperationKind::refuse_inserts) return run.operation.agent;
  }
  return std::nullopt;
}

bool session_cache_blocked(const std::vector<RunRecord>& runs) {
  return std::any_of(runs.begin(), runs.end(), [](const RunRecord& run) {
    return run.operation.kind == OperationKind::block_session_cache;
  });
}

// A hook-check that could not show what waits, through no fault of its own: its output could
// not be written, or its agent's spool was held locked for longer than it may wait. What waited
// must wait on.
bool could_not_show(const RunRecord& run, std::optional<std::size_t> held) {
  return run.operation.kind == OperationKind::hook_check &&
         (!output_is_read(run.operation.output) || held == run.operation.agent);
}

std::vector<AgentActivity> activity_of(const std::vector<RunRecord>& runs, std::size_t agents,
                                       std::optional<std::size_t> held) {
  std::vector<AgentActivity> activity(agents);
  for (const RunRecord& run : runs) {
    // A hook of an empty session id, or one that had no home, is no agent's.
    if (nobodys(run.operation)) continue;
    AgentActivity& agent = activity[run.operation.agent];
    bool completed = !run.killed && run.exit_code == 0 && !could_not_show(run, held);
    switch (kind_row(run.operation.kind).activity) {
      case Activity::delivery:
        agent.any_delivery = true;
        break;
      case Activity::check:
        agent.any_check = true;
        agent.completed_check = agent.completed_check || completed;
        break;
      case Activity::idle:
        agent.any_idle = true;
        agent.completed_idle = agent.completed_idle || completed;
        break;
      case Activity::none:
        break;
    }
  }
  return activity;
}

// "deliver to soak-agent-00", "hook-check of soak-agent-01".
std::string who(const Operation& operation) {
  if (operation.empty_session) {
    return std::string(kind_row(operation.kind).name) + " of an empty session id";
  }
  if (operation.no_home) {
    return std::string(kind_row(operation.kind).name) +
           (is_hook(operation.kind) ? "" : " to " + agent_name(operation.agent)) +
           " without TREL_HOME, HOME or USERPROFILE";
  }
  return std::string(kind_row(operation.kind).name) + (is_hook(operation.kind) ? " of " : " to ") +
         agent_name(operation.agent);
}

// The runs of the CLI that were not killed, with their output as the host reads it.
std::vector<CliRun> cli_runs_of(const std::vector<RunRecord>& runs) {
  std::vector<CliRun> cli_runs;
  for (const RunRecord& run : runs) {
    const Operation& operation = run.operation;
    if (run.killed || !runs_cli(operation.kind)) continue;
    CliRun cli_run{&run, who(operation), std::nullopt, {}};
    if (!run.overran && output_is_read(operation.output)) {
      cli_run.output.emplace(run.stdout_text);
      if (operation.kind == OperationKind::hook_check)
        cli_run.shown_messages = cli_run.output->tokens();
    }
    cli_runs.push_back(std::move(cli_run));
  }
  return cli_runs;
}

// The messages the step sent, promised or not as their runs ended.
void record_messages(const std::vector<RunRecord>& runs, std::size_t step,
                     std::map<std::size_t, Message>& messages) {
  for (const RunRecord& run : runs) {
    if (!run.operation.message) continue;
    Message& message = messages[*run.operation.message];
    message.recipient = run.operation.recipient.empty() ? run.operation.agent : no_agent;
    message.addressed_to = run.operation.recipient;
    message.sender = run.operation.sender;
    message.body = run.operation.body;
    message.step = step;
    message.seeded = run.operation.kind == OperationKind::seed_row;
    message.expired = run.operation.ttl == Operation::Ttl::expired;
    message.refused =
        run.operation.over_limit || run.operation.command_line != Operation::CommandLine::whole;
    // A message addressed to no agent is nobody's to be shown, however its delivery ended.
    message.promised = message.seeded ? !message.expired
                                      : !run.killed && !run.overran && run.exit_code == 0 &&
                                            message.recipient != no_agent && !message.refused;
  }
}

// A hook-check killed or ended at the limit may have taken what waited for its agent unseen.
void excuse_messages(const std::vector<RunRecord>& runs, std::map<std::size_t, Message>& messages) {
  for (const RunRecord& run : runs) {
    if (!(run.killed || run.overran) || run.operation.kind != OperationKind::hook_check ||
        nobodys(run.operation)) {
      continue;
    }
    for (auto& [number, message] : messages) {
      if (message.recipient == run.operation.agent) message.excused = true;
    }
  }
}

// An agent registered afresh, or whose spool was dropped, has no spool: what was sent to it before
// is gone, shown or not, and no row of it is expected at the end.
void forget_messages(const std::vector<RunRecord>& runs, std::map<std::size_t, Message>& messages) {
  for (const RunRecord& run : runs) {
    if (run.operation.kind != OperationKind::register_afresh &&
        run.operation.kind != OperationKind::drop_spool) {
      continue;
    }
    for (auto& [number, message] : messages) {
      if (message.recipient == run.operation.agent) message.promised = false;
    }
  }
}

// Each copy of a message that a check of its recipient's session showed.
void count_shows(const std::vector<CliRun>& cli_runs, std::map<std::size_t, Message>& messages) {
  for (const CliRun& run : cli_runs) {
    if (nobodys(run.record->operation)) continue;
    for (std::size_t number : run.shown_messages) {
      auto found = messages.find(number);
      if (found != messages.end() && found->second.recipient == run.record->operation.agent) {
        ++found->second.times_shown;
      }
    }
  }
}

// Whether a completed check of an agent showed as much as one check must, so that what it left
// waiting is the next check's to show.
void mark_full_shares(const std::vector<CliRun>& cli_runs, std::optional<std::size_t> held,
                      const std::map<std::size_t, Message>& messages, const DocumentedShare& share,
                      std::vector<AgentActivity>& activity) {
  for (const CliRun& run : cli_runs) {
    const RunRecord& record = *run.record;
    const std::size_t agent = record.operation.agent;
    if (record.operation.kind != OperationKind::hook_check || nobodys(record.operation) ||
        record.exit_code != 0 || could_not_show(record, held) || run.shown_messages.empty()) {
      continue;
    }
    std::size_t shown = 0;
    std::size_t bytes = 0;
    for (std::size_t number : run.shown_messages) {
      auto found = messages.find(number);
      if (found == messages.end() || found->second.recipient != agent) continue;
      ++shown;
      bytes += found->second.body.size();
    }
    if (shown == 0) continue;
    bool full = shown >= share_messages(share);
    // Any message it left may be the next one, a message a killed check may have taken too.
    for (const auto& [number, message] : messages) {
      if (full) break;
      full = message.recipient == agent && message.promised && message.times_shown == 0 &&
             bytes + message.body.size() > share_bytes(share);
    }
    activity[agent].left_for_next_check = activity[agent].left_for_next_check || full;
  }
}

std::optional<Operation> sole_hook_session(const std::vector<RunRecord>& runs) {
  std::optional<Operation> hook;
  bool completed = false;
  for (const RunRecord& run : runs) {
    if (!is_hook(run.operation.kind)) continue;
    if (run.killed || run.overran || nobodys(run.operation) ||
        (hook && hook->session != run.operation.session)) {
      return std::nullopt;
    }
    hook = run.operation;
    completed = completed || run.exit_code == 0;
  }
  if (!completed) return std::nullopt;
  return hook;
}

}  // namespace

Model::Model(std::size_t agents, HomeFiles initial, bool host_profile,
             std::vector<std::string> skipped, DocumentedShare share)
    : agents_(agents),
      host_profile_(host_profile),
      skipped_(std::move(skipped)),
      share_(share),
      previous_(std::move(initial)) {}

bool Model::judged(const Promise& promise) const {
  if (promise.host_only && !host_profile_) return false;
  return std::find(skipped_.begin(), skipped_.end(), promise.name) == skipped_.end();
}

StepFacts Model::facts_of(const std::vector<RunRecord>& runs, const HomeFiles& files) {
  StepFacts facts;
  facts.step = steps_;
  facts.cli_runs = cli_runs_of(runs);
  facts.held_spool = held_spool(runs);
  facts.refusing_spool = refusing_spool(runs);
  for (const RunRecord& run : runs) {
    if (run.operation.kind == OperationKind::plant_at_spool) facts.planted_at_spool = run.operation;
  }
  facts.session_cache_blocked = session_cache_blocked(runs);
  facts.activity = activity_of(runs, agents_, facts.held_spool);
  facts.messages = std::move(messages_);
  record_messages(runs, steps_, facts.messages);
  excuse_messages(runs, facts.messages);
  forget_messages(runs, facts.messages);
  count_shows(facts.cli_runs, facts.messages);
  facts.share = share_;
  mark_full_shares(facts.cli_runs, facts.held_spool, facts.messages, facts.share, facts.activity);
  facts.before = &previous_;
  facts.after = &files;
  facts.sole_hook = sole_hook_session(runs);
  facts.roles = roles_;
  facts.opened_by_others = opened_by_others_;
  // open_to_others runs alone in its step: whatever is open to others after it is its doing.
  if (std::any_of(runs.begin(), runs.end(), [](const RunRecord& run) {
        return run.operation.kind == OperationKind::open_to_others;
      })) {
    for (const auto& [file, mode] : files.open_to_others) facts.opened_by_others.push_back(file);
  }
  if (host_profile_) {
    // Read once, for shown-as-element and for the places the model keeps.
    for (CliRun& run : facts.cli_runs) {
      if (!run.shown_messages.empty()) run.elements = MessageElements::read_view(*run.output);
    }
  }
  return facts;
}

std::optional<Violation> Model::after_step(const std::vector<RunRecord>& runs,
                                           const HomeFiles& files) {
  StepFacts facts = facts_of(runs, files);
  std::optional<Violation> violation;
  for (const Promise& promise : promises()) {
    if (!promise.after_step || !judged(promise)) continue;
    if (std::optional<Breach> broken = promise.after_step(facts)) {
      violation = Violation{promise.name, std::move(broken->text), std::move(broken->alteration)};
      break;
    }
  }
  narrow_roles(facts);
  messages_ = std::move(facts.messages);
  left_for_next_check_.assign(agents_, false);
  for (std::size_t agent = 0; agent < agents_; ++agent) {
    left_for_next_check_[agent] = facts.activity[agent].left_for_next_check;
  }
  // A file made private, or gone, since is the CLI's again.
  opened_by_others_.clear();
  for (const auto& [file, mode] : files.open_to_others) {
    if (std::find(facts.opened_by_others.begin(), facts.opened_by_others.end(), file) !=
        facts.opened_by_others.end()) {
      opened_by_others_.push_back(file);
    }
  }
  previous_ = files;
  ++steps_;
  return violation;
}

void Model::narrow_roles(const StepFacts& facts) {
  for (const CliRun& run : facts.cli_runs) {
    const auto* elements = run.elements ? std::get_if<MessageElements>(&*run.elements) : nullptr;
    if (elements == nullptr) continue;
    for (std::size_t number : run.shown_messages) {
      auto found = facts.messages.find(number);
      if (found == facts.messages.end() || found->second.recipient != run.record->operation.agent) {
        continue;
      }
      Roles places;
      if (!elements->misplacement(number, found->second.sender, found->second.body, &places)) {
        roles_.narrow(places);
      }
    }
  }
}

bool Model::left_for_next_check(std::size_t agent) const {
  return agent < left_for_next_check_.size() && left_for_next_check_[agent];
}

std::optional<Violation> Model::at_end(const std::vector<std::vector<StoredRow>>& spools) const {
  EndFacts facts{&messages_, &spools};
  for (const Promise& promise : promises()) {
    if (!promise.at_end || !judged(promise)) continue;
    if (std::optional<Breach> broken = promise.at_end(facts)) {
      return Violation{promise.name, std::move(broken->text), std::move(broken->alteration)};
    }
  }
  return std::nullopt;
}

}  // namespace soak
