#include "soak/search/search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "harness/case_failure.h"
#include "io/descriptor.h"
#include "io/path_text.h"
#include "io/processors.h"
#include "soak/search/plan_file.h"
#include "soak/search/shrink.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// A timing-dependent failure gets this many replays to show again.
constexpr int replays = 3;
// The shrink time is what ends a long shrinking; the attempts only stop one whose runs are so quick
// that a long shrink time would let it go on for ever. A race's last round may need 12 runs of each
// candidate.
constexpr std::size_t shrink_attempt_limit = 1000;

// The failing sequence replayed, and shrunk once it fails the same way again, all within the
// options' shrink time. Each replay runs the whole plan: a race may come back later in it.
std::optional<Shrunk> replay_and_shrink(const Plan& plan, const Execution& first,
                                        const Options& options,
                                        const ExecutionSettings& execution_settings,
                                        const SearchSettings& settings) {
  Clock::time_point start = Clock::now();
  std::mutex progress_mutex;
  std::size_t attempts = 0;
  auto execute = [&](const Plan& candidate) {
    {
      std::lock_guard lock(progress_mutex);
      settings.progress("hook_soak: shrinking, attempt " + std::to_string(++attempts) + ", " +
                        std::to_string(candidate.steps.size()) + " steps");
    }
    return settings.execute(candidate, execution_settings);
  };
  std::chrono::seconds budget = shrink_time_for(options, execution_settings.typical_run);
  for (int replay = 0; replay < replays && Clock::now() - start < budget; ++replay) {
    settings.progress("hook_soak: broken promise; replaying the seed");
    Execution again = settings.execute(plan, execution_settings);
    if (!again.violation || again.violation->promise != first.violation->promise) continue;
    // A failure that comes back at once and at the same step does not depend on timing.
    bool steady = replay == 0 && again.violation->text == first.violation->text &&
                  again.steps.size() == first.steps.size();
    return shrink(plan, std::move(again), execute,
                  ShrinkSettings{.attempt_limit = shrink_attempt_limit,
                                 .depends_on_timing = !steady,
                                 .time_limit = budget - (Clock::now() - start),
                                 .jobs = settings.jobs});
  }
  return std::nullopt;
}

// The counterexample as data beside its kept home, so that --replay runs exactly it; its path as
// the report shows it.
std::string write_plan_file(const std::filesystem::path& home, const PlanFile& file) {
  std::filesystem::path path = home;
  path += ".plan.json";
  std::ofstream out(path, std::ios::binary);
  out << plan_file_text(file);
  std::string shown = io::with_native_separators(io::utf8_text(path));
  if (!out.flush()) throw SoakError("could not write the plan file " + shown);
  return shown;
}

// The first broken promise, found by `first` running `plan`: replayed, shrunk when it happens
// again, and set as the outcome's counterexample with the seed of `options` that replays it.
void find_counterexample(const Options& options, const Plan& plan, Execution first,
                         const SearchSettings& settings, SearchOutcome& outcome) {
  ExecutionSettings execution_settings = settings.execution;
  execution_settings.progress = nullptr;
  execution_settings.abandon = nullptr;
  Plan ran = cut_after_last_run_step(plan, first);
  settings.position->settle("seed " + std::to_string(options.plan.seed), ran.steps.size(),
                            plan.steps.size(), "replaying and shrinking its broken promise");
  std::optional<Shrunk> shrunk;
  if (options.shrink) {
    shrunk = replay_and_shrink(plan, first, options, execution_settings, settings);
  }
  // The failing sequence counts among the figures as it first ran; the time is the caller's.
  outcome.totals.add(first);
  Counterexample& found = outcome.counterexample.emplace(Counterexample{options, Execution{}});
  found.original_steps = found.shown_steps = ran.steps.size();
  found.original_operations = found.shown_operations = count_operations(ran);
  found.found_after = first.elapsed;
  found.shrink_time = shrink_time_for(options, execution_settings.typical_run);
  if (shrunk) {
    found.shown_steps = shrunk->plan.steps.size();
    found.shown_operations = count_operations(shrunk->plan);
    found.confirmed = true;
    found.shrink_attempts = shrunk->attempts;
    found.attempt_limit = shrink_attempt_limit;
    found.one_minimal = shrunk->one_minimal;
    found.out_of_time = shrunk->out_of_time;
    found.shrink_elapsed = shrunk->elapsed;
    found.confirming_tries = shrunk->confirming_tries;
  }
  found.execution = shrunk ? std::move(shrunk->execution) : std::move(first);
  const Violation& violation = *found.execution.violation;
  found.plan = PlanFile{shrunk ? shrunk->plan : ran,    execution_settings.run_limit,
                        execution_settings.busy_wait,   execution_settings.typical_run,
                        std::string(violation.promise), violation.text};
  if (found.execution.kept_home) {
    // Kept where the user asked under the name it has, so that one run keeps one home there.
    keep_home_as(found.execution, io::utf8_text(found.execution.kept_home->path().filename()),
                 settings);
    found.plan_file = write_plan_file(found.execution.kept_home->path(), found.plan);
  }
}

// Seed after seed, on `jobs` threads, until the duration of the options has passed or a
// sequence breaks a promise.
class TimedRun {
 public:
  TimedRun(const Options& options, std::size_t jobs, const SearchSettings& settings)
      : options_(options),
        jobs_(jobs),
        settings_(settings),
        deadline_(start_ + *options.duration) {}

  void run() {
    {
      std::vector<std::jthread> others;
      for (std::size_t index = 1; index < jobs_; ++index) {
        others.emplace_back([this, index] { job(index); });
      }
      job(0);
    }
    totals.elapsed = Clock::now() - start_;
    if (error_) std::rethrow_exception(error_);
  }

  Totals totals;
  // The first sequence that broke a promise, its home kept, and its seed.
  std::optional<Execution> failure;
  std::uint64_t failing_seed = 0;

 private:
  void job(std::size_t index) {
    ExecutionSettings settings = settings_.execution;
    settings.abandon = &stop_;
    settings.deadline = deadline_;
    settings.progress = [this, index](std::size_t done, const RunCounts& so_far) {
      settings_.position->reached(index, done);
      std::lock_guard lock(mutex_);
      ++steps_done_;
      running_runs_[index] = so_far.cli_runs;
      show_progress();
    };
    try {
      while (!stop_.load() && Clock::now() < deadline_) {
        PlanSettings plan_settings = options_.plan;
        plan_settings.seed = seed_of(next_sequence_.fetch_add(1));
        {
          std::lock_guard lock(mutex_);
          totals.seeds_run.push_back(plan_settings.seed);
        }
        settings_.position->start(index, "seed " + std::to_string(plan_settings.seed),
                                  plan_settings.steps);
        {
          std::lock_guard lock(mutex_);
          ++running_;
        }
        Execution execution = settings_.execute(make_plan(plan_settings), settings);
        std::lock_guard lock(mutex_);
        --running_;
        running_runs_[index] = 0;
        // What it ran counts, though another job's broken promise or the deadline cut it short.
        if (execution.abandoned) {
          totals.add(execution);
          return;
        }
        if (execution.cut_at_deadline) {
          totals.add(execution);
          totals.cut_at_deadline.emplace_back(plan_settings.seed, execution.steps.size());
          return;
        }
        if (!execution.violation) {
          totals.add(execution);
          continue;
        }
        // Another job's broken promise came first and is the one reported.
        if (failure) return;
        failure = std::move(execution);
        failing_seed = plan_settings.seed;
        stop_ = true;
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
      stop_ = true;
    }
  }

  // The seed of the run's sequence number `sequence`: the next one, or the next of its shard.
  std::uint64_t seed_of(std::uint64_t sequence) const {
    if (!options_.shard) return options_.plan.seed + sequence;
    return options_.plan.seed + (options_.shard->index - 1) + sequence * options_.shard->count;
  }

  // Runs counted as they end, not as their sequence does.
  void show_progress() {
    Clock::time_point now = Clock::now();
    RunCounts counts;
    counts.cli_runs = totals.counts.cli_runs;
    for (std::size_t runs : running_runs_) counts.cli_runs += runs;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", runs_per_second(counts, now - start_));
    // The first broken promise ends the search as the deadline does: the sequences under way
    // finish the step they are in.
    const std::string finishing =
        "finishing " + std::to_string(running_) + (running_ == 1 ? " sequence" : " sequences");
    std::string time_left =
        failure || now >= deadline_
            ? finishing
            : std::to_string(std::chrono::ceil<std::chrono::seconds>(deadline_ - now).count()) +
                  " s left";
    std::string broken = failure ? "a broken promise, " : "no broken promise, ";
    settings_.progress("hook_soak: " + std::to_string(totals.seeds) + " seeds done, " +
                       std::to_string(running_) + " under way, " + std::to_string(steps_done_) +
                       " steps, " + std::to_string(counts.cli_runs) + " runs, " + rate +
                       " runs per second, " + broken + time_left);
  }

  const Options& options_;
  std::size_t jobs_;
  const SearchSettings& settings_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point deadline_;
  std::atomic<std::uint64_t> next_sequence_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::size_t steps_done_ = 0;
  // Of each job, the runs of the sequence under way; and how many sequences are under way.
  std::vector<std::size_t> running_runs_ = std::vector<std::size_t>(jobs_, 0);
  std::size_t running_ = 0;
  std::exception_ptr error_;
};

void search_timed(const Options& options, const SearchSettings& settings, SearchOutcome& outcome) {
  TimedRun timed(options, outcome.jobs, settings);
  timed.run();
  outcome.totals = timed.totals;
  if (!timed.failure) return;
  // Reported as the one seed that fails, so that its replay needs no duration and no jobs.
  Options failing = options;
  failing.plan.seed = timed.failing_seed;
  failing.duration.reset();
  failing.jobs.reset();
  failing.shard.reset();
  find_counterexample(failing, make_plan(failing.plan), std::move(*timed.failure), settings,
                      outcome);
}

SearchOutcome search_from(const Options& options, const SearchSettings& given) {
  SearchSettings settings = given;
  settings.execution.keep_home_on_violation = true;
  settings.execution.run_limit = options.run_limit;
  settings.execution.busy_wait = options.busy_wait;
  settings.jobs = options.jobs.value_or(io::usable_processors());
  SearchOutcome outcome{settings.program, settings.cli, options.plan.seed,
                        options.duration ? settings.jobs : 1};
  if (options.duration) {
    search_timed(options, settings, outcome);
    return outcome;
  }
  Plan plan = make_plan(options.plan);
  std::size_t total = plan.steps.size();
  std::string seed = "seed " + std::to_string(options.plan.seed);
  settings.position->start(0, seed, total);
  settings.execution.progress = [&](std::size_t done, const RunCounts&) {
    settings.position->reached(0, done);
    settings.progress("hook_soak: " + seed + ", step " + std::to_string(done) + " of " +
                      std::to_string(total));
  };
  Execution first = settings.execute(plan, settings.execution);
  outcome.totals.elapsed = first.elapsed;
  if (!first.violation) {
    outcome.totals.add(first);
  } else {
    find_counterexample(options, plan, std::move(first), settings, outcome);
  }
  return outcome;
}

}  // namespace

SearchOutcome search(const Options& options, const SearchSettings& given) {
  Clock::time_point start = Clock::now();
  SearchOutcome outcome = search_from(options, given);
  outcome.elapsed = Clock::now() - start;
  return outcome;
}

void keep_home_as(Execution& execution, const std::string& name, const SearchSettings& settings,
                  bool replace) {
  if (!execution.kept_home) return;
  fixture::TempHome& home = *execution.kept_home;
  std::filesystem::path folder =
      settings.keep_folder.empty() ? home.path().parent_path() : settings.keep_folder;
  std::filesystem::path target = folder / io::path_from_utf8(name);
  if (target == home.path()) return;
  if (replace) {
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
  }
  try {
    home.keep_as(name, folder);
  } catch (const harness::CaseFailure& failure) {
    throw SoakError(failure.message());
  }
}

void Totals::add(const Execution& execution) {
  ++seeds;
  steps += std::count_if(execution.steps.begin(), execution.steps.end(),
                         [](const StepRecord& step) { return !step.final; });
  counts.add(execution.counts);
}

}  // namespace soak
