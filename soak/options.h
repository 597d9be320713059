// hook_soak's command line: one row per option (its name, placeholder, bounds, default, help
// and whether a replay carries it) in options.cpp, which the parser, the help text and the
// replay command all read. Every value may also be given as `--name=VALUE`.
//
// parse_options prints nothing and ends nothing: it returns the options, the help request, or
// the refusal that the program writes after "error: " (status 2). Without `--seed` the seed is
// `fallback_seed`, which the caller draws from the clock. What the values name on disk (the CLI,
// the folders, the files) the caller checks before the run; usable_folder_refusal is the one
// judge of a folder that hook_soak writes into.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "soak/plan/plan.h"

namespace soak {

// What --format prints (text, json), and what the files of --report (json) and --junit are.
enum class OutputFormat { text, json, junit };

// How long the replays and the shrinking of a broken promise may take unless --shrink-time says
// otherwise. Measured on two shared cores, idle and busy, against every fault faulty_vorn plants:
// each was found within 7 s and shrunk to 1-minimal within 60 s. The slowest are the two beside a
// held spool (40 to 55 s however busy the machine, since every candidate that holds it waits out
// the CLI's busy wait) and the races (2 to 60 s, as their rate and the machine's load have it).
// 90 s leaves room for a busier machine, and keeps a whole report to about two minutes. That is for
// a CLI whose runs take up to `shrink_time_run`: a slower one gets as many runs, the same time for
// every `shrink_time_run` of its typical run, up to `most_default_shrink_time`.
inline constexpr std::chrono::seconds default_shrink_time{90};
inline constexpr std::chrono::milliseconds shrink_time_run{10};
inline constexpr std::chrono::seconds most_default_shrink_time{900};

struct Options {
  // The CLI to check, as given: any executable file, absolute or relative to the working
  // directory; the caller checks it and makes it absolute. Without it, the CLI built in.
  std::optional<std::string> cli;
  PlanSettings plan;
  std::chrono::seconds run_limit{5};
  std::chrono::seconds busy_wait{5};
  // Seed after seed from the plan's seed, each sequence in a home of its own, until this much
  // time has passed; without it, the one sequence of the plan's seed.
  std::optional<std::chrono::seconds> duration;
  // Of a timed run's seeds, only those of one shard: the seeds from the plan's seed that leave
  // `index` - 1 when divided by `count` from it, so that `count` runs given the same seed split one
  // seed space without overlap or gap.
  struct Shard {
    std::size_t index = 1;
    std::size_t count = 1;
  };
  std::optional<Shard> shard;
  // How many sequences of a timed run go at once; without it, one per processor the process may
  // use.
  std::optional<std::size_t> jobs;
  // The replays and the shrinking of a broken promise end once this much time has passed, with
  // the smallest sequence that failed so far.
  // Without it, shrink_time_for's default by the CLI's speed.
  std::optional<std::chrono::seconds> shrink_time;
  // The broken promise is reported with its sequence as it first ran: no replay, no shrinking.
  bool shrink = true;
  OutputFormat format = OutputFormat::text;
  // Where to write the outcome as one JSON object as well, whatever `format` prints; the caller
  // opens it before the run.
  std::optional<std::string> report;
  // Where to write the outcome as a JUnit document too, whatever `format` prints; the caller opens
  // it before the run.
  std::optional<std::string> junit;
  // Print the promises instead of running.
  bool list_promises = false;
  // A folder of counterexamples: each saved plan is replayed before any new seed, and a new
  // counterexample is saved there.
  std::optional<std::string> examples;
  // A plan file to run again as it is, instead of a seed's sequence.
  std::optional<std::string> replay;
  // Where the home of a broken promise and its plan file are kept, a folder that is there already;
  // without it, the temporary directory the sequences run in.
  std::optional<std::string> keep_dir;
};

struct HelpRequested {};
struct VersionRequested {};

struct OptionError {
  std::string message;
};

using OptionsOutcome = std::variant<Options, HelpRequested, VersionRequested, OptionError>;

// Why hook_soak cannot keep files in `folder`, as an option names it (--examples, --keep-dir): it
// is not there, it is not a folder, or this process cannot make a file in it; nothing when it can.
std::optional<std::string> usable_folder_refusal(const std::filesystem::path& folder);

// The options' shrink time, or by default the one for a CLI whose runs take `typical_run`.
std::chrono::seconds shrink_time_for(const Options& options, std::chrono::microseconds typical_run);

// `arguments` without the program's path.
OptionsOutcome parse_options(const std::vector<std::string>& arguments,
                             std::uint64_t fallback_seed);

// The usage, the options with their defaults and ranges, the promises, and the exit statuses.
std::string help_text(const std::string& program);

// Each promise of the table, one a line: "NAME: sentence", with " (--host)" after the name of a
// promise that only `--host` checks.
std::string promise_list();

// The command line that runs the plan file at `path` again: "--replay PATH [--cli PATH]".
std::string plan_replay_arguments(const Options& options, const std::string& path);

// The command line that runs `options` again: "[--cli PATH] --seed N --steps N ...", a path with
// blanks or quotes in double quotes.
std::string replay_arguments(const Options& options);

}  // namespace soak
