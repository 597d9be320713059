// The map of soak/: two wings, and each file includes only the files listed before it.
//
// The promises: what is asked of the CLI and what it must do, free of any I/O (no fixture/,
// driver/, spool/ or io/ include; the harness's UTF-8 and number texts only).
//   plan.h       the operations and steps a seed makes
//   host_view.h  a hook's output as the host reads it
//   facts.h      what a step did, as the promises read it
//   promises.h   the table of promises: name, sentence, check
//   model.h      the facts of each step worked out, every promise checked, the state advanced
// The runner: what runs the plans against the CLI and tells the user.
//   options.h    the command line, and the help text from the table of promises
//   plan_file.h  a counterexample's plan as a JSON file, written and read back
//   run_times.h  the run's figures
//   home.h       the home a sequence runs in, and what hook_soak itself does to it
//   execution.h  one plan run step by step, each step's runs at once, checked by the model
//   shrink.h     a failing plan cut down to a 1-minimal one
//   report.h     the summary and the report of a broken promise, as text or JSON
//   progress.h   where the jobs are, and the progress line that shows it as they go
//   search.h     (this file) one seed or seed after seed, then the replay, the shrinking and
//                the report, with the plan file beside the kept home; hook_soak.cpp maps its
//                outcome to an exit status
//   replay.h     a plan file run again as it is, as often as a race needs, without shrinking
//
// The search for a broken promise: one sequence of the options' seed, or with `--duration` seed
// after seed on several jobs at once, and for the first broken promise its replay, its shrinking
// and its report.
//
// A timed run stops every job at the first broken promise, between two of their steps; their homes
// go with them. The failing sequence is replayed a few times: a failure that comes back is shrunk
// (shrink.h), and one that comes back at once and at the same step does not depend on timing. The
// replays and the shrinking end when the options' shrink time has passed; with `--no-shrink` there
// are none, and the sequence is reported as it first ran. The report gives the one seed that fails,
// with a replay command that needs neither `--duration` nor `--jobs`, and the sequence it shows as
// a plan file beside the kept home; its home comes with the outcome, and every other home is
// removed, also when the search ends by an exception.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fixture/temp_home.h"
#include "soak/run/execution.h"
#include "soak/options.h"
#include "soak/plan/plan.h"
#include "soak/progress.h"

namespace soak {

struct SearchSettings {
  std::string program;
  // The CLI checked, as the JSON report names it.
  std::string cli;
  // With `typical_run` measured; the options' limits and a kept home on a violation are the
  // search's to set.
  ExecutionSettings execution;
  // Runs one plan: soak::execute, or a stand-in in tests.
  std::function<Execution(const Plan&, const ExecutionSettings&)> execute;
  // Shows a line of progress; the caller decides where and how often.
  std::function<void(const std::string&)> progress = [](const std::string&) {};
  // Kept up to date with the seed and step of every job, for whoever asks where the search is.
  std::shared_ptr<Position> position = std::make_shared<Position>();
  // The search sets it from the options: the sequences of a timed run at once, and the runs of a
  // race's candidate at once while it is shrunk.
  std::size_t jobs = 1;
};

struct SearchOutcome {
  bool promise_broken = false;
  // The summary, or the report of the broken promise, as the options' format asks.
  std::string text;
  // The same as one JSON object and a line end, whatever the format: what `--report` writes.
  std::string json;
  // The home the report names, still owned: the caller lets it be once the report is written.
  std::optional<fixture::TempHome> kept_home;
};

SearchOutcome search(const Options& options, const SearchSettings& settings);

}  // namespace soak
