/*
 * Builds the JSON objects for a search, a replay and an interrupted run, and dumps each as a
 * single line. Small builders make the pieces, a run inside its operation and operations inside
 * their step, and the exported functions at the end assemble them with the settings and totals.
 * `ordered_json` writes keys in the order they were inserted, so a key that is filled in later is
 * first set to null to hold its place. Captured output and message bodies go through `excerpt`,
 * which bounds their size and repairs their encoding before they enter an object.
 */
#include "soak/report/json.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "harness/utf8.h"
#include "soak/report/common.h"
#include "version/version.h"

namespace soak {
namespace {

// JSON holds text, not bytes, and a report is read, not searched: an excerpt is the first
// `excerpt_bytes` of a text, cut at a character's start, with invalid UTF-8 as U+FFFD; the length
// beside it counts every byte.
constexpr std::size_t excerpt_bytes = 1024;

// Works back from the byte limit to the start of a character. With 1025 bytes whose last two form
// one character, the cut starts at 1024, finds a continuation byte there, moves to 1023 and keeps
// 1023 bytes.
std::string excerpt(std::string_view text) {
  std::size_t cut = std::min(text.size(), excerpt_bytes);
  // Bytes of the form 10xxxxxx continue a UTF-8 character. The test against `text.size()` comes
  // before the index, since a text that fits whole has its cut at the end, where there is no byte
  // to look at. The test against 0 ends the walk in a text made only of continuation bytes, which
  // gives an empty excerpt.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return harness::decode_utf8_lossy(text.substr(0, cut));
}

// Null means unset, while a share of 0 is written as the number 0, so the two stay apart.
nlohmann::ordered_json share_json(const std::optional<int>& permille) {
  return permille ? nlohmann::ordered_json(*permille) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json run_json(const RunRecord& run) {
  if (!runs_cli(run.operation.kind)) return nullptr;
  // Exit code and signal are given only for a run that ended by itself. For one that was killed or
  // reached the run limit both are null, and `killed` and `ended_at_run_limit` tell which it was.
  bool ended = run.killed || run.overran;
  // The byte counts add what was dropped to what was kept: 3000 bytes kept and 500 dropped give a
  // length of 3500 beside an excerpt of at most 1024.
  return {
      {"subcommand", kind_row(run.operation.kind).name},
      {"exit_code",
       ended ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.exit_code)},
      {"killed", run.killed},
      {"ended_at_run_limit", run.overran.has_value()},
      {"signal", ended || run.signal.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(run.signal)},
      {"stdout", excerpt(run.stdout_text)},
      {"stdout_bytes", run.stdout_text.size() + run.stdout_bytes_dropped},
      {"stderr", excerpt(run.stderr_text)},
      {"stderr_bytes", run.stderr_text.size() + run.stderr_bytes_dropped},
  };
}

// Writes the same keys for every kind of operation, with null where a field has no meaning. Sender
// and body depend on the kind being a delivery, but the recipient depends only on whether it is
// empty. `body_bytes` counts the whole body, not the excerpt.
nlohmann::ordered_json operation_json(const RunRecord& run) {
  const Operation& operation = run.operation;
  const OperationKindRow& row = kind_row(operation.kind);
  bool message = row.activity == Activity::delivery;
  // Null says the kind has no session at all, while "" says it has one and sends it empty, so the
  // kind is tested before `empty_session`.
  bool session = row.hook || operation.kind == OperationKind::move_session;
  // Both branches of a conditional need a common type, so the null is made as a JSON value rather
  // than passed as `nullptr`.
  auto absent = [] { return nlohmann::ordered_json(nullptr); };
  return {
      {"kind", kind_row(operation.kind).name},
      {"agent", agent_name(operation.agent)},
      {"session", !session ? absent()
                  : operation.empty_session
                      ? nlohmann::ordered_json("")
                      : nlohmann::ordered_json(session_id(operation.session))},
      {"sender", message ? nlohmann::ordered_json(operation.sender) : absent()},
      {"recipient",
       operation.recipient.empty() ? absent() : nlohmann::ordered_json(operation.recipient)},
      {"body", message ? nlohmann::ordered_json(excerpt(operation.body)) : absent()},
      {"body_bytes", message ? nlohmann::ordered_json(operation.body.size()) : absent()},
      {"kill_permille", share_json(operation.kill_permille)},
      {"delay_permille", share_json(operation.delay_permille)},
      {"read_delay_permille", share_json(operation.read_delay_permille)},
      {"pause_permille", share_json(operation.pause_permille)},
      {"pause_length_permille", share_json(operation.pause_length_permille)},
      {"late_read_permille", share_json(operation.late_read_permille)},
      {"hold_permille", share_json(operation.hold_permille)},
      {"payload_only", operation.payload_only},
      {"terminal_input", operation.terminal_input},
      {"input_kept_open", operation.input_kept_open},
      {"empty_session", operation.empty_session},
      {"no_home", operation.no_home},
      {"long_payload", operation.long_payload},
      {"over_limit", operation.over_limit},
      {"command_line", command_line_name(operation.command_line)},
      {"output", output_name(operation.output)},
      {"ttl", ttl_name(operation.ttl)},
      {"left_spool", left_spool_name(operation.left_spool)},
      {"others_rights", operation.others_rights},
      {"input", input_name(operation.input)},
      {"run", run_json(run)},
  };
}

nlohmann::ordered_json side_json(const Alteration::Side& side) {
  return {{"before", side.before},
          {"from", side.from},
          {"cut_before", side.cut_before},
          {"cut_after", side.cut_after}};
}

// The violation's sentence, its first line; a body's first difference is data beside it.
void put_violation(nlohmann::ordered_json& json, const Violation& violation) {
  json["promise"] = violation.promise;
  // Without a line break `find` returns `npos`, and `substr` then takes the whole text.
  json["violation"] = violation.text.substr(0, violation.text.find('\n'));
  // Set before the test so that the key is there even when the violation has no alteration.
  json["difference"] = nullptr;
  if (violation.alteration) {
    json["difference"] = {{"expected", side_json(violation.alteration->expected)},
                          {"shown", side_json(violation.alteration->shown)}};
  }
}

// The steps of `execution` as data, numbered as the text numbers them: "final" for the last
// hook-checks after the plan.
nlohmann::ordered_json steps_json(const Execution& execution) {
  // Made an array explicitly, because a default JSON value is null and would stay null for an
  // execution without steps.
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  std::size_t number = 0;
  for (const StepRecord& step : execution.steps) {
    nlohmann::ordered_json operations = nlohmann::ordered_json::array();
    for (const RunRecord& run : step.runs) operations.push_back(operation_json(run));
    // `++number` is evaluated only for a step that is not final, so two planned steps and a last
    // one come out as 1, 2 and "final".
    steps.push_back(
        {{"step", step.final ? nlohmann::ordered_json("final") : nlohmann::ordered_json(++number)},
         {"operations", operations}});
  }
  return steps;
}

}  // namespace

namespace {

// Goes by the table of kinds rather than by what ran, so a subcommand that was never run still has
// an entry, with 0 runs.
nlohmann::ordered_json latency_json(const RunTimes& run_times) {
  nlohmann::ordered_json latency = nlohmann::ordered_json::object();
  for (const OperationKindRow& row : operation_kinds()) {
    if (!row.runs_cli) continue;
    const std::vector<double>& values = run_times.of(row.kind);
    nlohmann::ordered_json figures = {{"runs", values.size()}};
    // No percentile exists without values. The two figures are then left out rather than written
    // as null, so a reader must look at `runs` or test for the keys.
    if (!values.empty()) {
      figures["median_ms"] = percentile(values, 0.5);
      figures["p99_ms"] = percentile(values, 0.99);
    }
    latency[std::string(row.name)] = figures;
  }
  return latency;
}

// Every setting that shapes the sequences, so that a report tells a --host run from a plain one.
nlohmann::ordered_json settings_json(const Options& options) {
  const PlanSettings& plan = options.plan;
  // The optional times are null when not set, which keeps them distinct from a given 0.
  return {
      {"host", plan.host_profile},
      {"steps", plan.steps},
      {"agents", plan.agents},
      {"threads", plan.threads},
      {"kill_percent", plan.kill_percent},
      {"max_body", plan.max_body},
      {"run_limit_seconds", options.run_limit.count()},
      {"busy_wait_seconds", options.busy_wait.count()},
      {"duration_seconds", options.duration ? nlohmann::ordered_json(options.duration->count())
                                            : nlohmann::ordered_json(nullptr)},
      {"shrink_seconds", options.shrink_time ? nlohmann::ordered_json(options.shrink_time->count())
                                             : nlohmann::ordered_json(nullptr)},
  };
}

// Needs an execution with a violation, which is dereferenced without a test.
nlohmann::ordered_json counterexample_json(const Counterexample& failure,
                                           const std::string& program) {
  const Execution& execution = failure.execution;
  nlohmann::ordered_json counterexample = nlohmann::ordered_json::object();
  put_violation(counterexample, *execution.violation);
  // `update` adds its keys after those of the violation, so the promise and its sentence come
  // first. `shrink_seconds` here is the measured `shrink_elapsed`, while the key of the same name
  // in the settings is the option's value.
  counterexample.update(nlohmann::ordered_json{
      {"seed", failure.options.plan.seed},
      {"replay", program + " " + replay_arguments(failure.options)},
      {"replayed", failure.options.shrink},
      {"confirmed", failure.confirmed},
      {"found_after_seconds", std::chrono::duration<double>(failure.found_after).count()},
      {"shrink_time_seconds", failure.shrink_time.count()},
      {"shrink_attempts", failure.shrink_attempts},
      {"one_minimal", failure.one_minimal},
      {"shrink_out_of_time", failure.out_of_time},
      {"shrink_seconds", std::chrono::duration<double>(failure.shrink_elapsed).count()},
      {"steps", steps_json(execution)},
      {"home", nullptr},
  });
  // Assigning to an existing key changes its value and leaves it in its place, after the steps.
  if (execution.kept_home) counterexample["home"] = kept_home_text(execution);
  counterexample["plan_file"] = nullptr;
  // `plan_file` is present in both cases, null without a file, but `plan_replay` exists only when
  // there is a file to replay.
  if (!failure.plan_file.empty()) {
    counterexample["plan_file"] = failure.plan_file;
    counterexample["plan_replay"] =
        program + " " + plan_replay_arguments(failure.options, failure.plan_file);
  }
  return counterexample;
}

}  // namespace

std::string json_summary(const Options& options, const SearchOutcome& outcome) {
  const PlanSettings& plan = options.plan;
  const Totals& totals = outcome.totals;
  // An explicit array, so that a search with nothing cut short prints [] and not null.
  nlohmann::ordered_json cut = nlohmann::ordered_json::array();
  for (const auto& [seed, steps] : totals.cut_at_deadline) {
    // The library reads a list of pairs that each begin with a string as an object, so this
    // appends one object with two keys, not nested arrays.
    cut.push_back({{"seed", seed}, {"steps", steps}});
  }
  // `seconds` is the time of the whole outcome, but `runs_per_second` is worked out from
  // `totals.elapsed`, so dividing `runs` by `seconds` need not give the same rate.
  nlohmann::ordered_json summary = {
      {"cli", outcome.cli},
      {"version", hook_chain::version()},
      {"verdict", outcome.counterexample ? "broken promise" : "every promise held"},
      {"skipped_promises", plan.skipped_promises},
      {"without", left_out_names(plan)},
      {"settings", settings_json(options)},
      {"first_seed", outcome.first_seed},
      {"shard", options.shard ? nlohmann::ordered_json(shard_text(*options.shard))
                              : nlohmann::ordered_json(nullptr)},
      {"seeds", totals.seeds},
      {"seeds_run", totals.seeds_run},
      {"jobs", outcome.jobs},
      {"seconds", std::chrono::duration<double>(outcome.elapsed).count()},
      {"steps", totals.steps},
      {"operations", totals.counts.operations},
      {"runs", totals.counts.cli_runs},
      {"kills", totals.counts.killed_runs},
      {"messages", totals.counts.messages},
      {"runs_per_second", runs_per_second(totals.counts, totals.elapsed)},
      {"latency", latency_json(totals.counts.run_times)},
      {"cut_at_deadline", cut},
      {"examples", nullptr},
  };
  // Replaces the null set above. `saved` is null when its text is empty, so a reader need not
  // treat "" as a special case.
  if (const std::optional<ExamplesSummary>& examples = outcome.examples) {
    summary["examples"] = {
        {"folder", examples->folder},
        {"replayed", examples->replayed},
        {"fixed", examples->fixed},
        {"saved", examples->saved.empty() ? nlohmann::ordered_json(nullptr)
                                          : nlohmann::ordered_json(examples->saved)}};
  }
  // Unlike `examples`, this key is missing altogether when there is no counterexample. The verdict
  // above is chosen by the same test, so the two agree.
  if (outcome.counterexample) {
    summary["counterexample"] = counterexample_json(*outcome.counterexample, outcome.program);
  }
  // Invalid UTF-8 from the CLI was decoded lossily already; replace guards the rest.
  return summary.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string replay_json(const Options&, const ReplayOutcome& report) {
  const Execution& execution = report.execution;
  nlohmann::ordered_json json = {
      {"cli", report.cli},
      {"version", hook_chain::version()},
      {"plan_file", report.plan_file},
      {"verdict", execution.violation ? "broken promise" : "every promise held"},
      {"tries", report.tries},
      {"most_tries", report.most_tries},
      {"recorded_promise", report.recorded_promise},
  };
  // A replay that held has none of the keys added here, not even as null, so a reader should go by
  // the verdict before asking for the steps or the home.
  if (execution.violation) {
    put_violation(json, *execution.violation);
    json["steps"] = steps_json(execution);
    json["home"] = execution.kept_home ? nlohmann::ordered_json(kept_home_text(execution))
                                       : nlohmann::ordered_json(nullptr);
  }
  // An indent of -1 puts everything on one line. The `replace` handler matters because the default
  // one throws on invalid UTF-8, and the report would be lost.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Carries no totals, only the settings and where the run stood. An empty `place` means that no
// sequence had begun and becomes a null `position`.
std::string interrupted_json(const Options& options, const Interruption& interruption) {
  const std::string& place = interruption.place;
  nlohmann::ordered_json json = {
      {"cli", interruption.cli},
      {"version", hook_chain::version()},
      {"verdict", "interrupted"},
      {"skipped_promises", options.plan.skipped_promises},
      {"without", left_out_names(options.plan)},
      {"settings", settings_json(options)},
      {"first_seed", options.plan.seed},
      {"position", place.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(place)},
      {"seconds", std::chrono::duration<double>(interruption.elapsed).count()},
  };
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace soak
