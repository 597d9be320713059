// The JSON format: one object and a line end, for a program to read (`--format json`, and what
// `--report` writes whatever the format).
#pragma once

#include <string>

#include "soak/options.h"
#include "soak/search/outcome.h"

namespace soak {

// The CLI checked, the verdict, the promises skipped and the classes of input left out
// ("without"), the seeds from the first one, the jobs, and the totals of what ran (seconds,
// steps, operations, runs, kills, messages, runs per second), the run times by subcommand
// ("latency": runs, median_ms, p99_ms), and with a counterexample its "counterexample": the
// promise, the violation's sentence, the first "difference" of a body shown altered (each side
// "before" and "from" it, or null), the seed, replay command, whether it was replayed (not with
// --no-shrink) and a replay confirmed it, the attempts and seconds shrinking spent, whether it
// ended 1-minimal or the shrink time came first, the steps, the home and the plan file.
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
std::string json_summary(const Options& options, const SearchOutcome& outcome);

// The CLI, the plan file, the verdict, the tries, and when broken the promise, violation,
// difference, steps and home as json_summary gives them.
std::string replay_json(const Options& options, const ReplayOutcome& outcome);

// The CLI, the verdict "interrupted", the version, the settings, where the run stood ("position":
// the seeds and the step each reached, or null before any sequence began) and its wall time.
std::string interrupted_json(const Options& options, const Interruption& interruption);

}  // namespace soak
