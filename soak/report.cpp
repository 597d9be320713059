/*
 * Turns the records of a soak into what the user reads, as text or as one line of JSON. A passing
 * run goes through the summary lines, which share their figures; a broken promise goes through
 * failure_text, and a replayed plan through replay_report. json_summary covers both pass and
 * failure. Text and JSON walk the same Execution and number its steps by the same rule, so a step
 * has one label in either form. Totals is the only state changed here, by one add for each
 * execution; the failure forms need an execution that holds a violation.
 */
#include "soak/report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "driver/process.h"
#include "harness/case_failure.h"
#include "harness/utf8.h"
#include "io/descriptor.h"

namespace soak {
namespace {

// A long text is shown by its start and its length: a 64 KiB body would bury the report.
// `dropped`: bytes of the text that were not kept, counted in its length.
std::string shown(std::string_view text, std::size_t dropped = 0) {
  // Two limits, not one: 400 bytes decide whether to cut, 300 are kept. A text of 400 bytes
  // appears whole, one of 401 as 300 bytes and its length, so a cut saves at least 101 bytes of
  // text.
  constexpr std::size_t most = 400;
  if (text.size() <= most && dropped == 0) return harness::debug_form(text);
  std::size_t cut = std::min<std::size_t>(300, text.size());
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is split. With a
  // three-byte character at bytes 299 to 301, the cut moves from 300 to 299. The test against the
  // size keeps text[cut] in range when a short text is here only because bytes were dropped.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  // The total counts the text before debug_form escapes anything: 200 bytes kept with 5000 dropped
  // show all 200, then "5200 bytes in all".
  return harness::debug_form(text.substr(0, cut)) + "… (" + std::to_string(text.size() + dropped) +
         " bytes in all)";
}

// Builds the sentence in two parts: the switch says what the operation does, then a suffix is
// added for each setting that is on, whatever the kind. The line has no newline at its end;
// numbered_steps adds it.
std::string describe(const Operation& operation) {
  std::string text;
  // There is no default case, so a kind added without a case here would be reported as an empty
  // text with only its suffixes.
  switch (operation.kind) {
    case OperationKind::deliver:
      text = "deliver " + agent_name(operation.agent) + " " + operation.sender + ", body " +
             shown(operation.body);
      break;
    case OperationKind::seed_row:
      text = "row seeded into the spool of " + agent_name(operation.agent) + " from " +
             operation.sender + ", body " + shown(operation.body) +
             (operation.ttl == Operation::Ttl::fresh     ? ", time to live 3600 s, fresh"
              : operation.ttl == Operation::Ttl::expired ? ", time to live 60 s, expired"
                                                         : "") +
             ", and .has-messages written";
      break;
    case OperationKind::hook_check:
      text = "hook-check of " + session_id(operation.session) + " (" + agent_name(operation.agent) +
             ")";
      break;
    case OperationKind::hook_idle:
      text = "hook-idle of " + session_id(operation.session) + " (" + agent_name(operation.agent) +
             ")";
      break;
    case OperationKind::move_session:
      text = session_id(operation.session) + " registered with " + agent_name(operation.agent) +
             " (info.json rewritten; the session it had goes to the session's former agent)";
      break;
    case OperationKind::register_afresh:
      text = agent_name(operation.agent) +
             " registered afresh (its spool, markers and check lock removed, info.json written "
             "again)";
      break;
    case OperationKind::hold_spool_lock:
      text = "the spool of " + agent_name(operation.agent) +
             " held locked for writing, from before the other runs start until they have all "
             "ended or passed their limit";
      break;
  }
  if (operation.payload_only) text += ", session id in the payload only";
  if (operation.terminal_input) text += ", standard input on a terminal";
  if (operation.output == Operation::Output::closed_reader) {
    text += ", its output's reader closed before it starts";
  }
  if (operation.output == Operation::Output::full_device) {
    text += ", its output on a full device";
  }
  // The optional is tested for presence, not value, so a share of 0 is still reported, as 0%. Here
  // and below the division drops the tenths: 455 permille reads as 45%. The JSON report keeps the
  // exact permille.
  if (operation.read_delay_permille) {
    text += ", its output read after " + std::to_string(*operation.read_delay_permille / 10) +
            "% of a typical run";
  }
  if (operation.delay_permille) {
    text += ", started at " + std::to_string(*operation.delay_permille / 10) + "% of a typical run";
  }
  if (operation.kill_permille) {
    text += ", killed at " + std::to_string(*operation.kill_permille / 10) + "% of a typical run";
  }
  return text;
}

// The lines below a description: how the run ended, then its two streams, each line with the
// caller's indent. An operation that doesn't run the CLI has no outcome and gives an empty string,
// so callers can append the result without a test.
std::string outcome(const RunRecord& run, const std::string& indent) {
  if (!runs_cli(run.operation.kind)) return "";
  std::string text = indent;
  // The order matters: a run can be marked killed or overran and carry a signal as well. What the
  // soak did to it is reported first, and a signal is named only when neither mark is set.
  if (run.killed) {
    text += "killed";
  } else if (run.overran) {
    text += "still running at the run limit, ended";
  } else if (run.signal != 0) {
    text += "killed by " + driver::signal_text(run.signal);
  } else {
    text += "exit code " + std::to_string(run.exit_code);
  }
  text += "\n" + indent + "stdout: " + shown(run.stdout_text, run.stdout_bytes_dropped) + "\n";
  text += indent + "stderr: " + shown(run.stderr_text, run.stderr_bytes_dropped) + "\n";
  return text;
}

// Both nouns are made singular on their own: 1 and 3 give "1 step (3 operations)".
std::string counted(std::size_t steps, std::size_t operations) {
  return std::to_string(steps) + (steps == 1 ? " step" : " steps") + " (" +
         std::to_string(operations) + (operations == 1 ? " operation" : " operations") + ")";
}

std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(elapsed).count());
  return seconds;
}

// What shrinking a confirmed failure came to, down to the colon before its steps.
std::string shrinking_outcome(const FailureReport& report) {
  // failure_text calls this only for a confirmed failure, so the text can open with the replay.
  // Each return below ends in a colon and a newline, since the steps follow directly.
  std::string text = "It happened again on replay";
  std::string attempts = std::to_string(report.shrink_attempts) +
                         (report.shrink_attempts == 1 ? " attempt" : " attempts");
  // Equal counts of steps and operations are what makes a sequence unshrunk here. The wording then
  // depends on one_minimal: "could not be shrunk" when the search was completed, "was not shrunk"
  // when it stopped early.
  if (report.shown_steps == report.original_steps &&
      report.shown_operations == report.original_operations) {
    text += (report.one_minimal ? " and could not be shrunk: " : " and was not shrunk: ") +
            counted(report.shown_steps, report.shown_operations) + ", " + attempts;
  } else {
    text += ". Shrunk from " + counted(report.original_steps, report.original_operations) + " to " +
            counted(report.shown_steps, report.shown_operations) + " in " + attempts;
  }
  // Tested before one_minimal, so that the time limit is the one named when time ran out. The
  // claim of 1-minimality further down is reached only after both early returns are passed.
  if (report.out_of_time) {
    return text + ". The shrink time of " + std::to_string(report.options.shrink_time.count()) +
           " s came first, so it may not be 1-minimal; it is the smallest sequence that failed, "
           "shown as it failed:\n";
  }
  if (!report.one_minimal) {
    return text + ". The limit of " + std::to_string(report.attempt_limit) +
           " attempts came first, so it may not be 1-minimal:\n";
  }
  text +=
      ". It is 1-minimal: without any one of its operations, kills or delays, or with any one "
      "body cut to its token, it did not fail";
  // A sequence that fails only now and then may pass by luck, so the claim is tied to the number
  // of runs behind it: 5 tries add "in 5 runs each", a single try adds nothing.
  if (report.confirming_tries > 1) {
    text += " in " + std::to_string(report.confirming_tries) + " runs each";
  }
  return text + ":\n";
}

// Each step of `execution` as the report shows it: its number or "final", what ran, how it ended.
std::vector<std::string> numbered_steps(const Execution& execution) {
  std::vector<std::string> texts;
  // Counts only the steps of the plan, from 1. The increment sits in the branch for steps that
  // aren't final, so a final step takes no number. steps_json must keep the same rule, or the two
  // reports would disagree.
  std::size_t number = 0;
  for (const StepRecord& step : execution.steps) {
    std::string label = step.final ? "final" : std::to_string(++number);
    // A lone run goes on the label's own line. Its outcome is indented by the label's length plus
    // 2 for the dot and the space, so "12. " gives 4 columns and "final. " gives 7.
    if (step.runs.size() == 1) {
      texts.push_back(label + ". " + describe(step.runs[0].operation) + "\n" +
                      outcome(step.runs[0], std::string(label.size() + 2, ' ')));
      continue;
    }
    std::string text = label + ". at once:\n";
    char letter = 'a';
    for (const RunRecord& run : step.runs) {
      text += "   " + std::string(1, letter++) + ") " + describe(run.operation) + "\n";
      // Six spaces put the outcome under the description, past the three spaces, the letter, the
      // bracket and the space of "   a) ".
      text += outcome(run, "      ");
    }
    texts.push_back(text);
  }
  return texts;
}

// JSON holds text, not bytes, and a report is read, not searched: an excerpt is the first
// `excerpt_bytes` of a text, cut at a character's start, with invalid UTF-8 as U+FFFD; the length
// beside it counts every byte.
constexpr std::size_t excerpt_bytes = 1024;

// The cut comes before the decoding: decoding a split character would add a U+FFFD that the CLI
// never wrote. The result can be longer than excerpt_bytes, because U+FFFD takes three bytes in
// UTF-8.
std::string excerpt(std::string_view text) {
  std::size_t cut = std::min(text.size(), excerpt_bytes);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return harness::decode_utf8_lossy(text.substr(0, cut));
}

// Null means that the operation has no such setting, which a reader can tell from a share of 0.
nlohmann::ordered_json share_json(const std::optional<int>& permille) {
  return permille ? nlohmann::ordered_json(*permille) : nlohmann::ordered_json(nullptr);
}

// Gives null for an operation that doesn't run the CLI, so "run" is present in every operation's
// object and its value tells the two apart.
nlohmann::ordered_json run_json(const RunRecord& run) {
  if (!runs_cli(run.operation.kind)) return nullptr;
  // When the soak ended the run, its exit code and signal say nothing about the CLI, so both
  // become null. A run that died of a signal by itself still shows exit_code beside "signal";
  // readers should look at the signal first.
  bool ended = run.killed || run.overran;
  return {
      {"subcommand", kind_row(run.operation.kind).name},
      {"exit_code",
       ended ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.exit_code)},
      {"killed", run.killed},
      {"ended_at_run_limit", run.overran.has_value()},
      {"signal", ended || run.signal == 0
                     ? nlohmann::ordered_json(nullptr)
                     : nlohmann::ordered_json(driver::signal_text(run.signal))},
      {"stdout", excerpt(run.stdout_text)},
      {"stdout_bytes", run.stdout_text.size() + run.stdout_bytes_dropped},
      {"stderr", excerpt(run.stderr_text)},
      {"stderr_bytes", run.stderr_text.size() + run.stderr_bytes_dropped},
  };
}

// Every kind gets the same keys in the same order, with null where a field has no meaning for the
// kind. "body" is an excerpt while "body_bytes" is the full size, so a cut body can be recognised.
nlohmann::ordered_json operation_json(const RunRecord& run) {
  const Operation& operation = run.operation;
  bool message =
      operation.kind == OperationKind::deliver || operation.kind == OperationKind::seed_row;
  bool session = is_hook(operation.kind) || operation.kind == OperationKind::move_session;
  // Both arrays are indexed by the enum's numeric value, so their order must follow the
  // declarations of Output and Ttl. The index isn't checked: a new enumerator needs its name added
  // here at the same time.
  constexpr std::array<std::string_view, 3> outputs{"readable", "closed_reader", "full_device"};
  constexpr std::array<std::string_view, 3> ttls{"none", "fresh", "expired"};
  // Gives the null the same type as the other branch of each conditional below, which the ?:
  // operator needs.
  auto absent = [] { return nlohmann::ordered_json(nullptr); };
  return {
      {"kind", kind_row(operation.kind).name},
      {"agent", agent_name(operation.agent)},
      {"session", session ? nlohmann::ordered_json(session_id(operation.session)) : absent()},
      {"sender", message ? nlohmann::ordered_json(operation.sender) : absent()},
      {"body", message ? nlohmann::ordered_json(excerpt(operation.body)) : absent()},
      {"body_bytes", message ? nlohmann::ordered_json(operation.body.size()) : absent()},
      {"kill_permille", share_json(operation.kill_permille)},
      {"delay_permille", share_json(operation.delay_permille)},
      {"read_delay_permille", share_json(operation.read_delay_permille)},
      {"payload_only", operation.payload_only},
      {"terminal_input", operation.terminal_input},
      {"output", outputs[static_cast<std::size_t>(operation.output)]},
      {"ttl", ttls[static_cast<std::size_t>(operation.ttl)]},
      {"run", run_json(run)},
  };
}

// These values go in without excerpt's decoding, so any bytes that aren't valid UTF-8 are left to
// the replace handler when the document is dumped.
nlohmann::ordered_json side_json(const Alteration::Side& side) {
  return {{"before", side.before},
          {"from", side.from},
          {"cut_before", side.cut_before},
          {"cut_after", side.cut_after}};
}

// The violation's sentence, its first line; a body's first difference is data beside it.
void put_violation(nlohmann::ordered_json& json, const Violation& violation) {
  json["promise"] = violation.promise;
  // Without a newline, find returns npos and substr takes the whole text. The text reports print
  // all the lines instead.
  json["violation"] = violation.text.substr(0, violation.text.find('\n'));
  // Set to null first so that the key is there for every violation; an alteration then overwrites
  // the value in place.
  json["difference"] = nullptr;
  if (violation.alteration) {
    json["difference"] = {{"expected", side_json(violation.alteration->expected)},
                          {"shown", side_json(violation.alteration->shown)}};
  }
}

// The steps of `execution` as data, numbered as the text numbers them: "final" for the last
// hook-checks after the plan.
nlohmann::ordered_json steps_json(const Execution& execution) {
  // Made an array explicitly, so that an execution without steps gives [] and not null.
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  std::size_t number = 0;
  for (const StepRecord& step : execution.steps) {
    nlohmann::ordered_json operations = nlohmann::ordered_json::array();
    for (const RunRecord& run : step.runs) operations.push_back(operation_json(run));
    // "step" has two types: a number for a step of the plan, the string "final" otherwise. Readers
    // of the JSON must accept both.
    steps.push_back(
        {{"step", step.final ? nlohmann::ordered_json("final") : nlohmann::ordered_json(++number)},
         {"operations", operations}});
  }
  return steps;
}

std::vector<std::string> left_out_names(const PlanSettings& plan) {
  std::vector<std::string> names;
  for (InputClass input_class : plan.left_out) names.emplace_back(class_name(input_class));
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// "every promise held", and which were not judged and what was not tried, so that a verdict never
// hides them.
std::string verdict_held(const PlanSettings& plan) {
  // With promises a and b skipped and class c left out, the result is "every promise held but a, b
  // (skipped), with c left out". Each part appears only when its list has entries.
  std::string text = "every promise held";
  if (!plan.skipped_promises.empty()) {
    text += " but " + listed(plan.skipped_promises) + " (skipped)";
  }
  if (!plan.left_out.empty()) text += ", with " + listed(left_out_names(plan)) + " left out";
  return text;
}

// The shared end of both summary lines. It states that the promises held without looking at any
// violation, so it may be called only for a soak that broke none. The rate is worked out from the
// same elapsed time that the caller passes in.
std::string figures(std::size_t steps, const RunCounts& counts,
                    std::chrono::steady_clock::duration elapsed, const PlanSettings& plan) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", runs_per_second(counts, elapsed));
  return std::to_string(steps) + " steps, " + std::to_string(counts.operations) + " operations, " +
         std::to_string(counts.messages) + " messages, " + std::to_string(counts.killed_runs) +
         " of " + std::to_string(counts.cli_runs) + " runs killed, " + rate + " runs per second, " +
         verdict_held(plan) + "\n";
}

}  // namespace

// Leaves `elapsed` alone: the times of single executions aren't summed, so the caller has to set
// it before a summary prints the seconds or the rate. Final steps are left out of `steps`, in line
// with the numbering in reports.
void Totals::add(const Execution& execution) {
  ++seeds;
  steps += std::count_if(execution.steps.begin(), execution.steps.end(),
                         [](const StepRecord& step) { return !step.final; });
  counts.add(execution.counts);
}

std::string latency_line(const RunTimes& run_times) {
  std::string text = "hook latency:";
  const char* separator = " ";
  for (const OperationKindRow& row : operation_kinds()) {
    if (!row.runs_cli) continue;
    const std::vector<double>* values = &run_times.of(row.kind);
    text += separator + std::string(row.name);
    separator = "; ";
    // A kind with no runs is still named, and percentile is never asked about an empty list.
    if (values->empty()) {
      text += " no runs";
      continue;
    }
    // The fixed words take 40 of the 96 bytes, which leaves 55 for the three numbers and one for
    // the terminator. snprintf would cut a longer text, not write past the end.
    char figures[96];
    std::snprintf(figures, sizeof figures, " median %.1f ms, 99th percentile %.1f ms (%zu runs)",
                  percentile(*values, 0.5), percentile(*values, 0.99), values->size());
    text += figures;
  }
  return text + "\n";
}

std::string summary_line(const Options& options, const Execution& execution) {
  // Passes the planned number of steps, not the size of execution.steps, which would count the
  // final ones too. The two agree because this line is for a run that went through its whole plan.
  return "hook_soak: seed " + std::to_string(options.plan.seed) + ": " +
         figures(options.plan.steps, execution.counts, execution.elapsed, options.plan);
}

std::string timed_summary_line(const Options& options, std::size_t jobs, const Totals& totals) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                std::chrono::duration<double>(totals.elapsed).count());
  // For example "hook_soak: 8 seeds from 100, 4 jobs, 60.0 s: " and then the figures summed over
  // all the seeds.
  return "hook_soak: " + std::to_string(totals.seeds) + (totals.seeds == 1 ? " seed" : " seeds") +
         " from " + std::to_string(options.plan.seed) + ", " + std::to_string(jobs) +
         (jobs == 1 ? " job, " : " jobs, ") + seconds +
         " s: " + figures(totals.steps, totals.counts, totals.elapsed, options.plan);
}

// Requires execution.violation to be set, as it is read without a test. The parts come in a fixed
// order: the promise, the times, how far the failure was confirmed, the steps, then the ways to
// run it again.
std::string failure_text(const FailureReport& report) {
  const Execution& execution = report.execution;
  std::string text = "hook_soak: broken promise " + std::string(execution.violation->promise) +
                     ": " + execution.violation->text + "\n";
  // Every time on this one line, since they differ from run to run.
  text += "Found after " + seconds_text(report.found_after) + " s, at step " +
          std::to_string(report.original_steps) + " of " +
          std::to_string(report.options.plan.steps) + ".";
  if (report.confirmed) text += " Shrunk in " + seconds_text(report.shrink_elapsed) + " s.";
  text += "\n";
  // Tested before `confirmed`, because without shrinking there was no replay: the failure must not
  // be described as one that didn't happen again.
  if (!report.options.shrink) {
    text +=
        "It was neither replayed nor shrunk (--no-shrink). The sequence as it ran, up to the "
        "broken promise (" +
        counted(report.shown_steps, report.shown_operations) + "):\n";
  } else if (!report.confirmed) {
    text +=
        "It did not happen again when the seed was replayed: it depends on timing. The "
        "sequence as it ran, up to the broken promise (" +
        counted(report.shown_steps, report.shown_operations) + "):\n";
  } else {
    text += shrinking_outcome(report);
  }
  for (const std::string& step : numbered_steps(execution)) text += step;
  text += "seed: " + std::to_string(report.options.plan.seed) + " (replay: " + report.program +
          " " + replay_arguments(report.options) + ")\n";
  if (execution.kept_home) {
    // u8string gives UTF-8 on every platform, where string() on Windows would use the local code
    // page. Its char8_t elements have to be copied into a std::string before they can join the
    // report.
    std::u8string home = execution.kept_home->path().u8string();
    text +=
        "home kept at " + io::with_native_separators(std::string(home.begin(), home.end())) + "\n";
  }
  if (!report.plan_file.empty()) {
    text += "plan file: " + report.plan_file + " (replay: " + report.program + " " +
            plan_replay_arguments(report.options, report.plan_file) + ")\n";
  }
  return text;
}

// A null `failure` means that every promise held, and then the "counterexample" key is missing
// altogether. The caller keeps ownership of the report, which is only read during the call.
std::string json_summary(const std::string& cli, const PlanSettings& plan, std::uint64_t first_seed,
                         std::size_t jobs, const Totals& totals, const FailureReport* failure) {
  double seconds = std::chrono::duration<double>(totals.elapsed).count();
  nlohmann::ordered_json latency = nlohmann::ordered_json::object();
  for (const OperationKindRow& row : operation_kinds()) {
    if (!row.runs_cli) continue;
    const std::vector<double>* values = &totals.counts.run_times.of(row.kind);
    const std::string name(row.name);
    nlohmann::ordered_json figures = {{"runs", values->size()}};
    // A kind without runs has {"runs": 0} and no median or percentile keys, so readers must check
    // "runs" before they look for the times.
    if (!values->empty()) {
      figures["median_ms"] = percentile(*values, 0.5);
      figures["p99_ms"] = percentile(*values, 0.99);
    }
    latency[name] = figures;
  }
  // The verdict is a fixed phrase here. What was skipped or left out stands in its own two fields,
  // where the text summary works it into the sentence.
  nlohmann::ordered_json summary = {
      {"cli", cli},
      {"verdict", failure == nullptr ? "every promise held" : "broken promise"},
      {"skipped_promises", plan.skipped_promises},
      {"without", left_out_names(plan)},
      {"first_seed", first_seed},
      {"seeds", totals.seeds},
      {"jobs", jobs},
      {"seconds", seconds},
      {"steps", totals.steps},
      {"operations", totals.counts.operations},
      {"runs", totals.counts.cli_runs},
      {"kills", totals.counts.killed_runs},
      {"messages", totals.counts.messages},
      {"runs_per_second", runs_per_second(totals.counts, totals.elapsed)},
      {"latency", latency},
  };
  if (failure != nullptr) {
    const Execution& execution = failure->execution;
    nlohmann::ordered_json counterexample = nlohmann::ordered_json::object();
    put_violation(counterexample, *execution.violation);
    // update adds these keys after those of put_violation, so the promise and its sentence come
    // first. "replayed" is taken from the shrink option, as replaying is part of shrinking;
    // "confirmed" tells whether the failure came back.
    counterexample.update(nlohmann::ordered_json{
        {"seed", failure->options.plan.seed},
        {"replay", failure->program + " " + replay_arguments(failure->options)},
        {"replayed", failure->options.shrink},
        {"confirmed", failure->confirmed},
        {"shrink_attempts", failure->shrink_attempts},
        {"one_minimal", failure->one_minimal},
        {"shrink_out_of_time", failure->out_of_time},
        {"shrink_seconds", std::chrono::duration<double>(failure->shrink_elapsed).count()},
        {"steps", steps_json(execution)},
        {"home", nullptr},
    });
    if (execution.kept_home) {
      std::u8string home = execution.kept_home->path().u8string();
      counterexample["home"] = io::with_native_separators(std::string(home.begin(), home.end()));
    }
    // "plan_file" is present in every counterexample, null when no plan was written; "plan_replay"
    // exists only beside a real path.
    counterexample["plan_file"] = nullptr;
    if (!failure->plan_file.empty()) {
      counterexample["plan_file"] = failure->plan_file;
      counterexample["plan_replay"] =
          failure->program + " " + plan_replay_arguments(failure->options, failure->plan_file);
    }
    summary["counterexample"] = counterexample;
  }
  // Invalid UTF-8 from the CLI was decoded lossily already; replace guards the rest.
  return summary.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

// An empty string stands for no kept home. replay_json turns that case into null and replay_report
// leaves out the line, so neither shows an empty path.
std::string kept_home_text(const Execution& execution) {
  if (!execution.kept_home) return "";
  std::u8string home = execution.kept_home->path().u8string();
  return io::with_native_separators(std::string(home.begin(), home.end()));
}

}  // namespace

// The verdict depends on any violation, not on a match with recorded_promise. A replay may break
// another promise than the one recorded, and then "promise" and "recorded_promise" differ.
std::string replay_json(const ReplayReport& report) {
  const Execution& execution = report.execution;
  nlohmann::ordered_json json = {
      {"cli", report.cli},
      {"plan_file", report.plan_file},
      {"verdict", execution.violation ? "broken promise" : "every promise held"},
      {"tries", report.tries},
      {"most_tries", report.most_tries},
      {"recorded_promise", report.recorded_promise},
  };
  // "promise", "violation", "difference", "steps" and "home" exist only after a broken promise; a
  // replay that held has just the keys above.
  if (execution.violation) {
    put_violation(json, *execution.violation);
    json["steps"] = steps_json(execution);
    json["home"] = execution.kept_home ? nlohmann::ordered_json(kept_home_text(execution))
                                       : nlohmann::ordered_json(nullptr);
  }
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string replay_report(const ReplayReport& report) {
  if (report.options.format == OutputFormat::json) return replay_json(report);
  const Execution& execution = report.execution;
  std::string tries = std::to_string(report.tries) + (report.tries == 1 ? " try" : " tries");
  // Here `tries` counts the runs that all held. Past this return it is the number of the try that
  // broke, as in "on try 3 of at most 10", and the steps shown are those of that execution.
  if (!execution.violation) {
    return "hook_soak: every promise held in " + tries + " of the plan (it broke " +
           report.recorded_promise + " when it was written)\n";
  }
  std::string text = "hook_soak: broken promise " + std::string(execution.violation->promise) +
                     ": " + execution.violation->text + "\n";
  text += "It broke on try " + std::to_string(report.tries) + " of at most " +
          std::to_string(report.most_tries) + " (it broke " + report.recorded_promise +
          " when it was written):\n";
  for (const std::string& step : numbered_steps(execution)) text += step;
  if (execution.kept_home) text += "home kept at " + kept_home_text(execution) + "\n";
  return text;
}

}  // namespace soak
