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
// a plan file beside the kept home, both in the settings' keep folder; its home comes with the
// outcome's counterexample, still owned (the caller lets it be once the report is written), and
// every other home is removed, also when the search ends by an exception. The search prints
// nothing: it says where it is through the settings' progress, and what it found is the outcome's
// data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fixture/temp_home.h"
#include "soak/options.h"
#include "soak/plan/plan.h"
#include "soak/progress.h"
#include "soak/run/execution.h"
#include "soak/search/outcome.h"

namespace soak {

struct SearchSettings {
  // The program and the CLI checked, as the reports name them.
  std::string program;
  std::string cli;
  // With `typical_run` measured; the options' limits and a kept home on a violation are the
  // search's to set.
  ExecutionSettings execution;
  // Where the home of the broken promise reported and its plan file are kept (absolute); empty
  // for the temporary directory the homes are made in. The homes of the other failing runs, the
  // replays and the candidates of the shrinking, go as each is passed over.
  std::filesystem::path keep_folder;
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

SearchOutcome search(const Options& options, const SearchSettings& settings);

// The kept home of `execution`, if it has one, moved into the settings' keep folder (or its own
// directory) under `name`; with `replace`, what is there already by that name is removed first.
void keep_home_as(Execution& execution, const std::string& name, const SearchSettings& settings,
                  bool replace = false);

}  // namespace soak
