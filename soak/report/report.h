// What hook_soak prints: the one-line summary of a run that held every promise, and the report
// of a broken promise with the sequence that breaks it as numbered steps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "soak/run/execution.h"
#include "soak/options.h"

namespace soak {

// "hook_soak: seed N: S steps, O operations, M messages, K of R runs killed, X runs per second,
// every promise held" (with " but NAME, NAME (skipped)" when some were, and ", with CLASS, CLASS
// left out" when some classes of input were) and a line end.
std::string summary_line(const Options& options, const Execution& execution);

// What the sequences of a run did, summed: what ran, not what was planned, so that a sequence
// that broke a promise at its step 8, or was left there, counts 8 steps.
struct Totals {
  // The sequences that ran, whole or in part.
  std::size_t seeds = 0;
  // Of the plans, the steps that ran; the last hook-checks after a plan are runs, not steps.
  std::size_t steps = 0;
  RunCounts counts;
  // From the first sequence's start to the last one's end.
  std::chrono::steady_clock::duration elapsed{};

  void add(const Execution& execution);
};

// "hook_soak: N seeds from F, J jobs, T s: S steps, O operations, M messages, K of R runs killed,
// X runs per second, every promise held" and a line end.
std::string timed_summary_line(const Options& options, std::size_t jobs, const Totals& totals);

// "hook latency: deliver median A ms, 99th percentile B ms (N runs); hook-check ...; hook-idle
// ..." and a line end; a subcommand without runs says "no runs".
std::string latency_line(const RunTimes& run_times);

struct FailureReport {
  const Options& options;
  std::string program;
  // The sequence to show, and how it came about.
  const Execution& execution;
  // Of the plan up to the broken promise, as first found and as shown.
  std::size_t original_steps = 0;
  std::size_t original_operations = 0;
  std::size_t shown_steps = 0;
  std::size_t shown_operations = 0;
  bool confirmed = false;
  // Shrinking: the executions it spent of the most it might, whether it ended on a 1-minimal
  // sequence or else whether the shrink time ran out first, how long it took, and how often it
  // ran each candidate in its last round.
  std::size_t shrink_attempts = 0;
  std::size_t attempt_limit = 0;
  bool one_minimal = false;
  bool out_of_time = false;
  std::chrono::steady_clock::duration shrink_elapsed{};
  std::size_t confirming_tries = 1;
  // How long the first run took to break the promise.
  std::chrono::steady_clock::duration found_after{};
  // The plan file written beside the kept home, when one was.
  std::string plan_file = {};
};

// "hook_soak: broken promise NAME: " and the violation, when and at which step it was first found
// and how long shrinking took (all times on that one line),
// whether a replay confirmed it and what shrinking (if the options asked for it) came to, the
// numbered steps with each run's exit code, output and error output, the seed with the command
// line that replays it, and the kept home.
std::string failure_text(const FailureReport& report);

// A plan file run again: the last execution (the one that broke a promise, or the last that held),
// how many tries it took of the most allowed, and the promise the file recorded.
struct ReplayReport {
  const Options& options;
  std::string cli;
  std::string plan_file;
  std::string recorded_promise;
  const Execution& execution;
  std::size_t tries = 0;
  std::size_t most_tries = 0;
};

// As the options' format asks: the text, "hook_soak: broken promise NAME: ..." with the try it
// broke on and the numbered steps and the kept home, or "hook_soak: every promise held ..." with
// the tries; or replay_json.
std::string replay_report(const ReplayReport& report);

// One object and a line end: the CLI, the plan file, the verdict, the tries, and when broken the
// promise, violation, difference, steps and home as json_summary gives them.
std::string replay_json(const ReplayReport& report);

// The outcome as one JSON object and a line end: the CLI checked, the verdict, the promises skipped
// and the classes of input left out ("without"), the seeds from the first one, the jobs, and the
// totals of what ran (seconds, steps, operations, runs, kills, messages, runs per second), the run
// times by subcommand ("latency": runs, median_ms, p99_ms), and with `failure` its
// "counterexample": the promise, the violation's sentence, the first "difference" of a body shown
// altered (each side "before" and "from" it, or null), the seed, replay command, whether it was
// replayed (not with --no-shrink) and a replay confirmed it, the attempts and seconds shrinking
// spent, whether it ended 1-minimal or the shrink time came first, the steps, the home and the plan
// file.
//
// The steps are data, not the text's lines: each {"step": N or "final", "operations": [...]}, an
// operation with its kind, agent, session and sender (null where it has none), its body's excerpt
// and length in bytes, kill_permille, delay_permille and read_delay_permille (shares of a typical
// run, null when unset), payload_only, terminal_input, output and ttl as the plan file names them,
// and "run", null for what hook_soak does itself, else the subcommand, the exit code (null when
// killed or ended at the run limit; -1 for a death by signal on POSIX), killed, ended_at_run_limit,
// and the stdout and stderr excerpts with their lengths. An excerpt is the first 1024 bytes, cut at
// a character's start, invalid UTF-8 as U+FFFD; the outputs' lengths count them as read, with
// U+FFFD in place of invalid UTF-8.
std::string json_summary(const std::string& cli, const PlanSettings& plan, std::uint64_t first_seed,
                         std::size_t jobs, const Totals& totals, const FailureReport* failure);

}  // namespace soak
