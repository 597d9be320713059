#include "soak/report.h"

#include <chrono>
#include <cstdio>

#include "harness/case_failure.h"
#include "io/descriptor.h"

namespace soak {
namespace {

// A long text is shown by its start and its length: a 64 KiB body would bury the report.
std::string shown(std::string_view text) {
  constexpr std::size_t most = 400;
  if (text.size() <= most) return harness::debug_form(text);
  std::size_t cut = 300;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return harness::debug_form(text.substr(0, cut)) + "… (" + std::to_string(text.size()) +
         " bytes in all)";
}

std::string describe(const Operation& operation) {
  std::string text;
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

std::string outcome(const RunRecord& run, const std::string& indent) {
  if (run.operation.kind == OperationKind::seed_row ||
      run.operation.kind == OperationKind::move_session) {
    return "";
  }
  std::string text = indent;
  if (run.killed) {
    text += "killed";
  } else if (run.overran) {
    text += "still running at the run limit, ended";
  } else {
    text += "exit code " + std::to_string(run.exit_code);
  }
  text += "\n" + indent + "stdout: " + shown(run.stdout_text) + "\n";
  text += indent + "stderr: " + shown(run.stderr_text) + "\n";
  return text;
}

std::string counted(std::size_t steps, std::size_t operations) {
  return std::to_string(steps) + (steps == 1 ? " step" : " steps") + " (" +
         std::to_string(operations) + (operations == 1 ? " operation" : " operations") + ")";
}

}  // namespace

std::string summary_line(const Options& options, const Execution& execution) {
  double seconds = std::chrono::duration<double>(execution.elapsed).count();
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f",
                seconds > 0 ? static_cast<double>(execution.cli_runs) / seconds : 0.0);
  return "hook_soak: seed " + std::to_string(options.plan.seed) + ": " +
         std::to_string(options.plan.steps) + " steps, " + std::to_string(execution.operations) +
         " operations, " + std::to_string(execution.messages) + " messages, " +
         std::to_string(execution.killed_runs) + " of " + std::to_string(execution.cli_runs) +
         " runs killed, " + rate + " runs per second, every promise held\n";
}

std::string failure_text(const FailureReport& report) {
  const Execution& execution = report.execution;
  std::string text = "hook_soak: broken promise: " + execution.violation->text + "\n";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                std::chrono::duration<double>(report.found_after).count());
  text += "Found after " + std::string(seconds) + " s, at step " +
          std::to_string(report.original_steps) + " of " +
          std::to_string(report.options.plan.steps) + ".\n";
  if (!report.confirmed) {
    text +=
        "It did not happen again when the seed was replayed: it depends on timing. The "
        "sequence as it ran, up to the broken promise (" +
        counted(report.shown_steps, report.shown_operations) + "):\n";
  } else if (report.shown_operations == report.original_operations) {
    text += "It happened again on replay, and no smaller sequence fails the same way (" +
            counted(report.shown_steps, report.shown_operations) + "):\n";
  } else {
    text += "It happened again on replay. Shrunk from " +
            counted(report.original_steps, report.original_operations) + " to " +
            counted(report.shown_steps, report.shown_operations) + " in " +
            std::to_string(report.shrink_attempts) +
            (report.shrink_attempts == 1 ? " attempt:\n" : " attempts:\n");
  }
  std::size_t number = 0;
  for (const StepRecord& step : execution.steps) {
    std::string label = step.final ? "final" : std::to_string(++number);
    if (step.runs.size() == 1) {
      text += label + ". " + describe(step.runs[0].operation) + "\n";
      text += outcome(step.runs[0], std::string(label.size() + 2, ' '));
      continue;
    }
    text += label + ". at once:\n";
    char letter = 'a';
    for (const RunRecord& run : step.runs) {
      text += "   " + std::string(1, letter++) + ") " + describe(run.operation) + "\n";
      text += outcome(run, "      ");
    }
  }
  text += "seed: " + std::to_string(report.options.plan.seed) + " (replay: " + report.program +
          " " + replay_arguments(report.options) + ")\n";
  if (execution.kept_home) {
    std::u8string home = execution.kept_home->u8string();
    text +=
        "home kept at " + io::with_native_separators(std::string(home.begin(), home.end())) + "\n";
  }
  return text;
}

}  // namespace soak
