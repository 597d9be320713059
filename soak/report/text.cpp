/*
 * Turns the outcome of a search, a replay or an interruption into plain text, returning strings
 * and printing nothing itself. search_text picks between failure_text and a summary with hook
 * latencies, then adds the examples line. failure_text and replay_text both list an execution
 * through numbered_steps, which joins describe, for what a run was, with outcome, for how it
 * ended. Bodies and captured output pass through cut_text, and senders and recipients through
 * name_text. No state is kept between calls.
 */
#include "soak/report/text.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "driver/escaped_bytes.h"
#include "harness/case_failure.h"
#include "soak/plan/seconds.h"
#include "soak/promises/host_view.h"
#include "soak/report/common.h"

namespace soak {
namespace {

// A long text is shown by its start and its length: a 64 KiB body would bury the report.
// `dropped`: bytes of the text that were not kept, counted in its length.
std::string cut_text(std::string_view text, std::size_t dropped = 0) {
  // Texts of 301 to 400 bytes are shown whole although the cut is at 300, so cutting a fully kept
  // text saves at least 101 bytes. A text of 401 bytes shows at most 300 of them, then "(401 bytes
  // in all)".
  constexpr std::size_t most = 400;
  // A dropped byte forces the length note even on a short text, or the reader would take the kept
  // part for the whole.
  if (text.size() <= most && dropped == 0) return harness::debug_form(text);
  // The minimum matters for a short text with dropped bytes: with 120 bytes kept the cut is 120,
  // and the loop below does not run.
  std::size_t cut = std::min<std::size_t>(300, text.size());
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is split. If a
  // three-byte character fills bytes 299 to 301, byte 300 is a continuation and byte 299 is not,
  // so the cut ends at 299 and leaves the character out whole.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  // Captured output arrives already shortened by let_go_of_outputs: 5000 bytes are kept as 1028
  // with 3972 dropped, and the sum gives 5000 again.
  return harness::debug_form(text.substr(0, cut)) + "… (" + std::to_string(text.size() + dropped) +
         " bytes in all)";
}

// A name as it is, or in its escaped form when it holds a control character: the report's
// reader must see what the name holds, and a terminal must not act on it.
std::string name_text(const std::string& name) {
  return name_controls(name).empty() ? name : "\"" + visible_text(name) + "\"";
}

// The part of an operation's row text that `field` stands for.
std::string described_field(const Operation& operation, std::string_view field) {
  if (field == "name") return std::string(kind_row(operation.kind).name);
  if (field == "agent") return agent_name(operation.agent);
  if (field == "session") return session_id(operation.session);
  if (field == "sender") return name_text(operation.sender);
  if (field == "body") return cut_text(operation.body);
  if (field == "recipient") {
    // An empty recipient stands for the agent's own name. call_for applies the same rule to the
    // command line, so the two must change together.
    return name_text(operation.recipient.empty() ? agent_name(operation.agent)
                                                 : operation.recipient);
  }
  if (field == "whose") {
    return operation.empty_session
               ? " with an empty session id"
               : " of " + session_id(operation.session) + " (" + agent_name(operation.agent) + ")";
  }
  if (field == "ttl") {
    if (operation.ttl == Operation::Ttl::fresh) return ", time to live 3600 s, fresh";
    if (operation.ttl == Operation::Ttl::expired) return ", time to live 60 s, expired";
    if (operation.ttl == Operation::Ttl::defaults) {
      return ", an hour old, its time to live and delivered mark left to the table's defaults";
    }
    // Any other time to live adds nothing. The phrases above bring their own comma, so the row
    // text needs none before this field.
    return "";
  }
  if (field == "held_until") {
    // Without a share, run_beside_held_spool holds the lock until the runs end, or at most 500 ms
    // past their limit. With one, it holds it for at most that share of the busy wait.
    if (!operation.hold_permille) return " until they have all ended or passed their limit";
    // Permille becomes whole percent by integer division: 405 shows as 40%. The shares in
    // how_it_runs are shown the same way.
    return " until " + std::to_string(*operation.hold_permille / 10) +
           "% of the CLI's busy wait has passed";
  }
  if (field == "others_rights") {
    char rights[8];
    // The mask keeps the six bits for group and others, so the text is a 0 and two octal digits,
    // which fits the buffer: a value of 4 gives "004".
    std::snprintf(rights, sizeof rights, "0%02o", operation.others_rights & 077u);
    return rights;
  }
  if (field == "planted") {
    if (operation.planted == Operation::Planted::link) return "a link to a file elsewhere";
    // Whatever is neither a link nor a FIFO is told as a folder, so a new kind of planted thing
    // needs its own test before this line.
    return operation.planted == Operation::Planted::fifo ? "a FIFO" : "a folder";
  }
  if (field == "planted_at") {
    const bool wal = operation.planted_at == Operation::PlantedAt::wal ||
                     operation.planted_at == Operation::PlantedAt::shm;
    return std::string(planted_file_name(operation.planted_at)) +
           (wal ? " (the spool switched to WAL mode)" : "");
  }
  if (field == "left_spool") {
    if (operation.left_spool == Operation::LeftSpool::empty_file) {
      return ", an empty file left at its spool's name";
    }
    if (operation.left_spool == Operation::LeftSpool::no_table) {
      return ", a database without the messages table left at its spool's name";
    }
    return "";
  }
  // The field names come from the braces in the kinds' row texts. A name without a branch above is
  // an error in that table, so it throws instead of leaving a gap in the report.
  throw std::logic_error("an operation's text names {" + std::string(field) + "}");
}

// What the operation does: its kind's row text, with the agent, session, sender and body it
// names.
std::string what_it_does(const Operation& operation) {
  std::string_view described = kind_row(operation.kind).described;
  std::string text;
  // Each pass copies the text before a brace and replaces the {field} after it. With a row text of
  // "{name} {recipient}", the first pass appends the name and leaves " {recipient}". Replacements
  // go to the result and are not scanned again, so a body that holds braces stays as it is. The
  // row text must close each brace it opens.
  while (!described.empty()) {
    std::size_t open = described.find('{');
    text += described.substr(0, open);
    // No brace is left, and substr has already taken the whole rest.
    if (open == std::string_view::npos) break;
    std::size_t close = described.find('}', open);
    // For "{body}" with open at 0, close is 5 and the length 5 - 0 - 1 is 4: the name without its
    // braces.
    text += described_field(operation, described.substr(open + 1, close - open - 1));
    described.remove_prefix(close + 1);
  }
  return text;
}

// How the host runs it, where not as a host runs a hook at a prompt.
std::string how_it_runs(const Operation& operation) {
  // Reads the operation alone, so it tells what was planned. Where the platform lacks a terminal,
  // an output or a pause, call_for and run_operation do something else and this text does not
  // change. Several phrases can apply to one run; they follow in the order of these tests.
  std::string text;
  if (operation.payload_only) text += ", session id in the payload only";
  if (operation.terminal_input) text += ", standard input on a terminal";
  if (operation.input_kept_open) text += ", standard input kept open after the payload";
  if (operation.no_home) text += ", with none of TREL_HOME, HOME and USERPROFILE";
  if (operation.long_payload)
    text += ", its payload a prompt of 1 MiB with the session id after it";
  if (operation.over_limit) text += ", its body a byte longer than 1 MiB";
  if (operation.command_line == Operation::CommandLine::no_sender) text += ", without its sender";
  if (operation.command_line == Operation::CommandLine::extra_argument) {
    text += ", with an argument after its sender";
  }
  if (operation.command_line == Operation::CommandLine::unknown_subcommand) {
    text += ", its subcommand given as " + std::string(unknown_subcommand);
  }
  if (operation.command_line == Operation::CommandLine::no_subcommand) {
    text += ", with no subcommand nor any other argument";
  }
  if (operation.input == Operation::Input::closed) text += ", its standard input closed";
  if (operation.input == Operation::Input::unreadable) {
    text += ", its standard input failing every read";
  }

  if (operation.output == Operation::Output::closed_reader) {
    text += ", its output's reader closed before it starts";
  }
  if (operation.output == Operation::Output::full_device) {
    text += ", its output on a full device";
  }
  if (operation.output == Operation::Output::file) {
    text += ", its output to a file, read once it has ended";
  }
  if (operation.output == Operation::Output::socket) text += ", its output to a socket";
  if (operation.output == Operation::Output::closed_socket) {
    text += ", its output to a socket whose reader closed before it starts";
  }
  if (operation.output == Operation::Output::full_pipe) {
    text += ", its output to a pipe that an earlier writer filled";
  }
  // This delay is a share of a typical run, the next one a share of the busy wait. run_operation
  // adds them up when both are set.
  if (operation.read_delay_permille) {
    text += ", its output read after " + std::to_string(*operation.read_delay_permille / 10) +
            "% of a typical run";
  }
  if (operation.late_read_permille) {
    text += ", its output read after " + std::to_string(*operation.late_read_permille / 10) +
            "% of the busy wait";
  }
  if (operation.delay_permille) {
    text += ", started at " + std::to_string(*operation.delay_permille / 10) + "% of a typical run";
  }
  // run_operation raises a shorter kill time to 1 ms, so a kill shown at 0% still gives the run
  // that long.
  if (operation.kill_permille) {
    text += ", killed at " + std::to_string(*operation.kill_permille / 10) + "% of a typical run";
  }
  // Both values are needed, as in run_operation: a start without a length pauses nothing and is
  // not mentioned. Values of 250 and 1500 read "stopped at 25% of a typical run for 150% of one".
  if (operation.pause_permille && operation.pause_length_permille) {
    text += ", stopped at " + std::to_string(*operation.pause_permille / 10) +
            "% of a typical run for " + std::to_string(*operation.pause_length_permille / 10) +
            "% of one";
  }
  return text;
}

}  // namespace

std::string describe(const Operation& operation) {
  return what_it_does(operation) + how_it_runs(operation);
}

namespace {

std::string outcome(const RunRecord& run, const std::string& indent) {
  // Operations that do not run the CLI have no exit code or output, so a step shows only their
  // description.
  if (!runs_cli(run.operation.kind)) return "";
  std::string text = indent;
  // Ends that hook_soak brings about are tested first: killed is a planned kill, overran the run
  // limit. Otherwise the run ended by a signal or with an exit code, and a signal goes first
  // because it tells more than the code.
  if (run.killed) {
    text += "killed";
  } else if (run.overran) {
    text += "still running at the run limit, ended";
  } else if (!run.signal.empty()) {
    text += "killed by " + run.signal;
  } else {
    text += "exit code " + std::to_string(run.exit_code);
  }
  text += "\n" + indent + "stdout: " + cut_text(run.stdout_text, run.stdout_bytes_dropped) + "\n";
  text += indent + "stderr: " + cut_text(run.stderr_text, run.stderr_bytes_dropped) + "\n";
  return text;
}

std::string counted(std::size_t steps, std::size_t operations) {
  // The counts differ when a step runs several operations at once: one step of three reads "1 step
  // (3 operations)".
  return std::to_string(steps) + (steps == 1 ? " step" : " steps") + " (" +
         std::to_string(operations) + (operations == 1 ? " operation" : " operations") + ")";
}

// What shrinking a confirmed failure came to, down to the colon before its steps.
std::string shrinking_outcome(const Counterexample& report) {
  // failure_text calls this only for a confirmed failure with shrinking on. The first part says
  // how the size changed, the rest why shrinking stopped. Each return ends in a colon and a line
  // end, since the steps follow directly.
  std::string text = "It happened again on replay";
  std::string attempts = std::to_string(report.shrink_attempts) +
                         (report.shrink_attempts == 1 ? " attempt" : " attempts");
  // Both counts must match, since taking one operation out of a step that has several leaves the
  // step count alone. Going from 12 steps (30 operations) to 12 steps (18 operations) is told as
  // shrunk.
  if (report.shown_steps == report.original_steps &&
      report.shown_operations == report.original_operations) {
    text += (report.one_minimal ? " and could not be shrunk: " : " and was not shrunk: ") +
            counted(report.shown_steps, report.shown_operations) + ", " + attempts;
  } else {
    text += ". Shrunk from " + counted(report.original_steps, report.original_operations) + " to " +
            counted(report.shown_steps, report.shown_operations) + " in " + attempts;
  }
  // Tested before one_minimal, so that shrinking stopped by the clock is not put down to the
  // attempt limit in the next branch.
  if (report.out_of_time) {
    return text + ". The shrink time of " + std::to_string(report.shrink_time.count()) +
           " s came first, so it may not be 1-minimal; it is the smallest sequence that failed, "
           "shown as it failed:\n";
  }
  if (!report.one_minimal) {
    return text + ". The limit of " + std::to_string(report.attempt_limit) +
           " attempts came first, so it may not be 1-minimal:\n";
  }
  text +=
      ". It is 1-minimal: without any one of its operations, kills or delays, with any one "
      "body cut to its token, with any one field of an operation made plainer (the host's ways "
      "of running a hook, a sender, a recipient, a session), or with one agent fewer, it did not "
      "fail";
  // A failure that depends on timing may stay away once by chance, so the claim states how many
  // runs back it when there was more than one.
  if (report.confirming_tries > 1) {
    text += " in " + std::to_string(report.confirming_tries) + " runs each";
  }
  return text + ":\n";
}

// Each step of `execution` as the report shows it: its number or "final", what ran, how it ended.
std::vector<std::string> numbered_steps(const Execution& execution) {
  std::vector<std::string> texts;
  std::size_t number = 0;
  for (const StepRecord& step : execution.steps) {
    // Only steps of the plan advance the number; the hook-checks that execute_plan adds after it
    // are all labelled "final".
    std::string label = step.final ? "final" : std::to_string(++number);
    if (step.runs.size() == 1) {
      // The indent is as wide as the label, its dot and the blank: label "12" gives four blanks,
      // which puts the outcome under the description.
      texts.push_back(label + ". " + describe(step.runs[0].operation) + "\n" +
                      outcome(step.runs[0], std::string(label.size() + 2, ' ')));
      continue;
    }
    std::string text = label + ". at once:\n";
    // Letters follow the operations' order in the step, not the order in which the runs ended,
    // because run_step stores each record at its operation's index.
    char letter = 'a';
    for (const RunRecord& run : step.runs) {
      text += "   " + std::string(1, letter++) + ") " + describe(run.operation) + "\n";
      // Six blanks are the width of "   a) ", so the outcome lines up here too.
      text += outcome(run, "      ");
    }
    texts.push_back(text);
  }
  return texts;
}

// "every promise held", and which were not judged and what was not tried, so that a verdict never
// hides them.
std::string verdict_held(const PlanSettings& plan) {
  std::string text = "every promise held";
  if (!plan.skipped_promises.empty()) {
    text += " but " + listed(plan.skipped_promises) + " (skipped)";
  }
  if (!plan.left_out.empty()) text += ", with " + listed(left_out_names(plan)) + " left out";
  return text;
}

std::string totals_text(std::size_t steps, const RunCounts& counts,
                        std::chrono::steady_clock::duration elapsed, const PlanSettings& plan) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", runs_per_second(counts, elapsed));
  // Neither operations nor runs bounds the other: count_runs leaves the hook-checks after the plan
  // out of the operations but counts them as CLI runs, while an operation that does not run the
  // CLI counts only as an operation.
  return std::to_string(steps) + " steps, " + std::to_string(counts.operations) + " operations, " +
         std::to_string(counts.messages) + " messages, " + std::to_string(counts.killed_runs) +
         " of " + std::to_string(counts.cli_runs) + " runs killed, " + rate + " runs per second, " +
         verdict_held(plan);
}

// "hook latency: deliver median A ms, 99th percentile B ms (N runs); hook-check ...; hook-idle
// ..." and a line end; a subcommand without runs says "no runs".
std::string latency_line(const RunTimes& run_times) {
  std::string text = "hook latency:";
  const char* separator = " ";
  for (const OperationKindRow& row : operation_kinds()) {
    if (!row.runs_cli) continue;
    // These times cover fewer runs than the totals when shows_latency rejects some, such as killed
    // runs, paused runs or those beside a held spool. The run count in this line is therefore its
    // own.
    const std::vector<double>* values = &run_times.of(row.kind);
    text += separator + std::string(row.name);
    // Changed before the test for no runs, so that a first kind without runs is still followed by
    // "; ".
    separator = "; ";
    // An empty list has no median, so percentile is not called for it.
    if (values->empty()) {
      text += " no runs";
      continue;
    }
    char figures[96];
    std::snprintf(figures, sizeof figures, " median %.1f ms, 99th percentile %.1f ms (%zu runs)",
                  percentile(*values, 0.5), percentile(*values, 0.99), values->size());
    text += figures;
  }
  return text + "\n";
}

// "hook_soak: seed N: S steps, O operations, M messages, K of R runs killed, X runs per second,
// every promise held" (with " but NAME, NAME (skipped)" when some were, and ", with CLASS, CLASS
// left out" when some classes of input were) and a line end.
std::string summary_line(const Options& options, const Totals& totals) {
  // This line covers one seed and shows the planned steps; the timed line shows totals.steps,
  // summed over its seeds.
  return "hook_soak: seed " + std::to_string(options.plan.seed) + ": " +
         totals_text(options.plan.steps, totals.counts, totals.elapsed, options.plan) + "\n";
}

// "; N cut at the deadline: seed S at step K, ..." when any was.
std::string cut_text(const Totals& totals) {
  if (totals.cut_at_deadline.empty()) return "";
  std::string text = "; " + std::to_string(totals.cut_at_deadline.size()) + " cut at the deadline:";
  const char* separator = " ";
  for (const auto& [seed, steps] : totals.cut_at_deadline) {
    // The parentheses make a std::string first. Without them the separator and "seed " would be
    // two character pointers, which cannot be added.
    text += separator + ("seed " + std::to_string(seed) + " at step " + std::to_string(steps));
    separator = ", ";
  }
  return text;
}

// "hook_soak: N seeds from F, J jobs, T s: S steps, O operations, M messages, K of R runs killed,
// X runs per second, every promise held" and a line end.
std::string timed_summary_line(const Options& options, std::size_t jobs, const Totals& totals) {
  std::string shard = options.shard ? " of shard " + shard_text(*options.shard) : "";
  return "hook_soak: " + std::to_string(totals.seeds) + (totals.seeds == 1 ? " seed" : " seeds") +
         shard + " from " + std::to_string(options.plan.seed) + ", " + std::to_string(jobs) +
         (jobs == 1 ? " job, " : " jobs, ") + seconds_text(totals.elapsed, 1) +
         " s: " + totals_text(totals.steps, totals.counts, totals.elapsed, options.plan) +
         cut_text(totals) + "\n";
}

}  // namespace

std::string failure_text(const Counterexample& report, const std::string& program) {
  // The violation is read without a test, so the execution passed in must have one.
  const Execution& execution = report.execution;
  std::string text = "hook_soak: broken promise " + std::string(execution.violation->promise) +
                     ": " + execution.violation->text + "\n";
  // Every time on this one line, since they differ from run to run.
  text += "Found after " + seconds_text(report.found_after, 1) + " s, at step " +
          std::to_string(report.original_steps) + " of " +
          std::to_string(report.options.plan.steps) + ".";
  if (report.confirmed) text += " Shrunk in " + seconds_text(report.shrink_elapsed, 1) + " s.";
  text += "\n";
  // Tested before confirmed: with shrinking off nothing was replayed, and an unset confirmed would
  // otherwise be told as a failure that did not come back.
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
  text += "seed: " + std::to_string(report.options.plan.seed) + " (replay: " + program + " " +
          replay_arguments(report.options) + ")\n";
  if (execution.kept_home) text += "home kept at " + kept_home_text(execution) + "\n";
  // The command above starts from the seed, this one from the written plan. An empty path leaves
  // the line out.
  if (!report.plan_file.empty()) {
    text += "plan file: " + report.plan_file + " (replay: " + program + " " +
            plan_replay_arguments(report.options, report.plan_file) + ")\n";
  }
  return text;
}

std::string replay_text(const Options&, const ReplayOutcome& report) {
  const Execution& execution = report.execution;
  std::string tries = std::to_string(report.tries) + (report.tries == 1 ? " try" : " tries");
  if (!execution.violation) {
    std::string held = "every promise held";
    // The skipped promises come from the replay's outcome. The options go unused and are a
    // parameter only to fit the function type in ReportFormat.
    if (!report.skipped_promises.empty()) {
      held += " but " + listed(report.skipped_promises) + " (skipped)";
    }
    return "hook_soak: " + held + " in " + tries + " of the plan (it broke " +
           report.recorded_promise + " when it was written)\n";
  }
  std::string text = "hook_soak: broken promise " + std::string(execution.violation->promise) +
                     ": " + execution.violation->text + "\n";
  // The promise broken now need not be the one recorded in the plan, so the report names both.
  text += "It broke on try " + std::to_string(report.tries) + " of at most " +
          std::to_string(report.most_tries) + " (it broke " + report.recorded_promise +
          " when it was written):\n";
  for (const std::string& step : numbered_steps(execution)) text += step;
  if (execution.kept_home) text += "home kept at " + kept_home_text(execution) + "\n";
  return text;
}

std::string interrupted_text(const Options&, const Interruption& interruption) {
  const std::string& place = interruption.place;
  return "hook_soak: interrupted" +
         (place.empty() ? std::string(" before any sequence began") : " at " + place) + "\n";
}

std::string search_text(const Options& options, const SearchOutcome& outcome) {
  std::string text;
  // A broken promise takes the place of the summary and the latencies; the examples line below can
  // follow either.
  if (outcome.counterexample) {
    text = failure_text(*outcome.counterexample, outcome.program);
  } else {
    text = (options.duration ? timed_summary_line(options, outcome.jobs, outcome.totals)
                             : summary_line(options, outcome.totals)) +
           latency_line(outcome.totals.counts.run_times);
  }
  if (const std::optional<ExamplesSummary>& examples = outcome.examples) {
    text += "examples in " + driver::escaped_name(examples->folder) + ": " +
            std::to_string(examples->replayed) + " replayed, " + std::to_string(examples->fixed) +
            " fixed (moved to fixed/)";
    // The saved path is empty when no counterexample was saved, and the line then ends after its
    // counts.
    if (!examples->saved.empty()) {
      text += "; this counterexample saved as " + driver::escaped_name(examples->saved);
    }
    text += "\n";
  }
  return text;
}

}  // namespace soak
