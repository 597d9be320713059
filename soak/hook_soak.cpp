// hook_soak: random, concurrent, crash-injected sequences against the CLI this program was built
// with, checked against the promises the CLI makes to a hook author. See help_text for the
// command line and the exit statuses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "driver/cli_path.h"
#include "driver/process.h"
#include "fixture/file_system.h"
#include "fixture/temp_home.h"
#include "harness/run/interrupt.h"
#include "io/descriptor.h"
#include "io/sink.h"
#include "soak/execution.h"
#include "soak/options.h"
#include "soak/plan.h"
#include "soak/report.h"
#include "soak/shrink.h"

namespace {

constexpr int violation_status = 1;
constexpr int usage_status = 2;
constexpr int failure_status = 101;
// A timing-dependent failure gets this many replays to show again.
constexpr int replays = 3;
constexpr std::size_t shrink_attempt_limit = 400;
// An interrupted soak ends its runs at once; whoever interrupts is waiting.
constexpr std::chrono::seconds interrupted_grace(3);

// The homes the executions of a search kept. A search cut short (an interrupt, an error) removes
// them all, since no report will name them; removing one that the search removed already does
// nothing. A finished search lets them be.
class KeptHomes {
 public:
  KeptHomes() = default;
  KeptHomes(const KeptHomes&) = delete;
  KeptHomes& operator=(const KeptHomes&) = delete;
  ~KeptHomes() {
    for (const std::filesystem::path& home : homes_) fixture::remove_tree(home);
  }

  soak::Execution add(soak::Execution execution) {
    if (execution.kept_home) homes_.push_back(*execution.kept_home);
    return execution;
  }
  void let_be() { homes_.clear(); }

 private:
  std::vector<std::filesystem::path> homes_;
};

// One line that updates in place, on a terminal only, at most ten times a second.
class ProgressLine {
 public:
  explicit ProgressLine(io::OutputSink& out) : out_(out), on_terminal_(io::is_terminal(1)) {}

  void show(const std::string& text) {
    auto now = std::chrono::steady_clock::now();
    if (!on_terminal_ || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    write_over(text);
  }

  // Blanks the line and leaves the cursor at its start, for the report to come.
  void clear() {
    if (width_ > 0) write_over("");
  }

 private:
  void write_over(const std::string& text) {
    std::string line = "\r" + text;
    if (text.size() < width_) line.append(width_ - text.size(), ' ');
    if (text.empty()) line += '\r';
    width_ = text.size();
    out_.write(line);
  }

  io::OutputSink& out_;
  bool on_terminal_;
  std::chrono::steady_clock::time_point last_{};
  std::size_t width_ = 0;
};

// What the run did before it ended, for the closing summary.
struct RunFigures {
  std::uint64_t first_seed = 0;
  std::size_t jobs = 1;
  soak::Totals totals;
};

// The first broken promise, found by `first` running `plan`: replayed, shrunk when it happens
// again, and reported with the seed of `options` that replays it.
int report_broken_promise(const soak::Options& options, const std::string& program,
                          const soak::Plan& plan, soak::Execution first,
                          soak::ExecutionSettings settings, RunFigures figures,
                          ProgressLine& progress, io::OutputSink& out) {
  settings.progress = nullptr;
  settings.abandon = nullptr;
  KeptHomes kept_homes;
  first = kept_homes.add(std::move(first));
  soak::Plan ran = soak::cut_after_last_run_step(plan, first);
  soak::FailureReport report{options, program, first};
  report.original_steps = report.shown_steps = ran.steps.size();
  report.original_operations = report.shown_operations = soak::count_operations(ran);
  report.found_after = first.elapsed;
  std::optional<soak::Shrunk> shrunk;
  soak::ShrinkSettings shrink_settings{shrink_attempt_limit};
  for (int replay = 0; replay < replays && !shrunk; ++replay) {
    progress.show("hook_soak: broken promise; replaying the seed");
    soak::Execution again = kept_homes.add(soak::execute(plan, settings));
    if (!again.violation || again.violation->promise != first.violation->promise) {
      if (again.kept_home) fixture::remove_tree(*again.kept_home);
      continue;
    }
    if (first.kept_home) fixture::remove_tree(*first.kept_home);
    // A failure that comes back at once and at the same step does not depend on timing.
    bool steady = replay == 0 && again.violation->text == first.violation->text &&
                  again.steps.size() == first.steps.size();
    shrink_settings.depends_on_timing = !steady;
    std::size_t attempts = 0;
    shrunk = soak::shrink(
        plan, std::move(again),
        [&](const soak::Plan& candidate) {
          progress.show("hook_soak: shrinking, attempt " + std::to_string(++attempts) + ", " +
                        std::to_string(candidate.steps.size()) + " steps");
          return kept_homes.add(soak::execute(candidate, settings));
        },
        shrink_settings);
  }
  progress.clear();
  // The failing sequence counts among the figures as it first ran; the time is the caller's.
  figures.totals.add(plan.steps.size(), first);
  auto write = [&](const soak::FailureReport& shown) {
    out.write(options.format == soak::OutputFormat::json
                  ? soak::json_summary(figures.first_seed, figures.jobs, figures.totals, &shown)
                  : soak::failure_text(shown));
  };
  if (shrunk) {
    soak::FailureReport shrunk_report{options, program, shrunk->execution};
    shrunk_report.original_steps = report.original_steps;
    shrunk_report.original_operations = report.original_operations;
    shrunk_report.shown_steps = shrunk->plan.steps.size();
    shrunk_report.shown_operations = soak::count_operations(shrunk->plan);
    shrunk_report.confirmed = true;
    shrunk_report.found_after = report.found_after;
    shrunk_report.shrink_attempts = shrunk->attempts;
    shrunk_report.attempt_limit = shrink_settings.attempt_limit;
    shrunk_report.one_minimal = shrunk->one_minimal;
    shrunk_report.confirming_tries = shrunk->confirming_tries;
    write(shrunk_report);
  } else {
    write(report);
  }
  kept_homes.let_be();
  return violation_status;
}

struct TimedOutcome {
  soak::Totals totals;
  // The first sequence that broke a promise, its home kept, and its seed.
  std::optional<soak::Execution> failure;
  std::uint64_t failing_seed = 0;
};

// Seed after seed, `jobs` sequences at once, until the duration of `options` has passed. The first
// broken promise stops the other jobs between two of their steps; their homes go with them.
TimedOutcome run_timed(const soak::Options& options, std::size_t jobs,
                       const soak::ExecutionSettings& base_settings, ProgressLine& progress) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + *options.duration;
  std::atomic<std::uint64_t> next_seed{options.plan.seed};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::size_t steps_done = 0;
  TimedOutcome outcome;
  std::exception_ptr error;
  auto show_progress = [&] {
    Clock::time_point now = Clock::now();
    double seconds = std::chrono::duration<double>(now - start).count();
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count();
    char rate[32];
    std::snprintf(
        rate, sizeof rate, "%.1f",
        seconds > 0 ? static_cast<double>(outcome.totals.counts.cli_runs) / seconds : 0.0);
    progress.show("hook_soak: " + std::to_string(outcome.totals.seeds) + " seeds, " +
                  std::to_string(steps_done) + " steps, " +
                  std::to_string(outcome.totals.counts.cli_runs) + " runs, " + rate +
                  " runs per second, " + std::to_string(left > 0 ? left : 0) + " s left");
  };
  auto job = [&] {
    soak::ExecutionSettings settings = base_settings;
    settings.abandon = &stop;
    settings.progress = [&](std::size_t) {
      std::lock_guard lock(mutex);
      ++steps_done;
      show_progress();
    };
    try {
      while (!stop.load() && Clock::now() < deadline) {
        soak::PlanSettings plan_settings = options.plan;
        plan_settings.seed = next_seed.fetch_add(1);
        soak::Execution execution = soak::execute(soak::make_plan(plan_settings), settings);
        std::lock_guard lock(mutex);
        if (execution.abandoned) return;
        if (!execution.violation) {
          outcome.totals.add(options.plan.steps, execution);
          continue;
        }
        if (outcome.failure) {
          // Another job's broken promise came first and is the one reported.
          if (execution.kept_home) fixture::remove_tree(*execution.kept_home);
          return;
        }
        outcome.failure = std::move(execution);
        outcome.failing_seed = plan_settings.seed;
        stop = true;
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!error) error = std::current_exception();
      stop = true;
    }
  };
  {
    std::vector<std::jthread> others;
    for (std::size_t index = 1; index < jobs; ++index) others.emplace_back(job);
    job();
  }
  outcome.totals.elapsed = Clock::now() - start;
  if (error) {
    if (outcome.failure && outcome.failure->kept_home) {
      fixture::remove_tree(*outcome.failure->kept_home);
    }
    std::rethrow_exception(error);
  }
  return outcome;
}

void write_summary(const soak::Options& options, const RunFigures& figures,
                   const std::string& summary_line, io::OutputSink& out) {
  if (options.format == soak::OutputFormat::json) {
    out.write(soak::json_summary(figures.first_seed, figures.jobs, figures.totals, nullptr));
  } else {
    out.write(summary_line + soak::latency_line(figures.totals.counts.run_times));
  }
}

int run_soak(const soak::Options& options, const std::string& program, io::OutputSink& out) {
  ProgressLine progress(out);
  soak::ExecutionSettings settings;
  // The kills and the staggered starts are scaled by it.
  settings.typical_run = soak::measure_typical_run();
  settings.keep_home_on_violation = true;
  settings.run_limit = options.run_limit;
  settings.busy_wait = options.busy_wait;
  if (options.duration) {
    RunFigures figures;
    figures.first_seed = options.plan.seed;
    figures.jobs = options.jobs.value_or(std::max(1u, std::thread::hardware_concurrency()));
    TimedOutcome outcome = run_timed(options, figures.jobs, settings, progress);
    figures.totals = outcome.totals;
    if (!outcome.failure) {
      progress.clear();
      write_summary(options, figures,
                    soak::timed_summary_line(options, figures.jobs, outcome.totals), out);
      return 0;
    }
    // Reported as the one seed that fails, so that its replay needs no duration and no jobs.
    soak::Options failing = options;
    failing.plan.seed = outcome.failing_seed;
    failing.duration.reset();
    failing.jobs.reset();
    return report_broken_promise(failing, program, soak::make_plan(failing.plan),
                                 std::move(*outcome.failure), settings, figures, progress, out);
  }
  soak::Plan plan = soak::make_plan(options.plan);
  std::size_t total = plan.steps.size();
  settings.progress = [&](std::size_t done) {
    progress.show("hook_soak: step " + std::to_string(done) + " of " + std::to_string(total));
  };
  soak::Execution first = soak::execute(plan, settings);
  RunFigures figures;
  figures.first_seed = options.plan.seed;
  if (!first.violation) {
    progress.clear();
    figures.totals.add(plan.steps.size(), first);
    figures.totals.elapsed = first.elapsed;
    write_summary(options, figures, soak::summary_line(options, first), out);
    return 0;
  }
  figures.totals.elapsed = first.elapsed;
  return report_broken_promise(options, program, plan, std::move(first), settings, figures,
                               progress, out);
}

}  // namespace

int main(int argc, char** argv) {
  io::prepare_standard_streams();
  fixture::use_cli_path(driver::cli_path_text());
  // Ctrl-C and SIGTERM (on Windows the console's control events) end the runs of the CLI and
  // everything they started; the run that was cut short fails, its home goes as the failure
  // unwinds, and hook_soak ends by the same signal, saying nothing more.
  driver::adopt_orphans();
  harness::InterruptWatch interrupts([] { driver::stop_all_commands(); });
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string program = argc > 0 ? argv[0] : "hook_soak";
  auto clock_seed =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  soak::OptionsOutcome outcome = soak::parse_options(arguments, clock_seed);
  io::FdSink out(io::standard_output);
  io::FdSink errors(io::standard_error);
  int status = failure_status;
  try {
    if (std::holds_alternative<soak::HelpRequested>(outcome)) {
      out.write(soak::help_text(program));
      status = 0;
    } else if (const auto* refusal = std::get_if<soak::OptionError>(&outcome)) {
      errors.write("error: " + refusal->message + "\n");
      status = usage_status;
    } else if (std::get<soak::Options>(outcome).plan.host &&
               std::getenv("VORN_SESSION_ID") != nullptr) {
      // The hooks that pass the session id in the payload only would inherit this one.
      errors.write("error: --host needs VORN_SESSION_ID unset in hook_soak's own environment\n");
      status = usage_status;
    } else {
      status = run_soak(std::get<soak::Options>(outcome), program, out);
    }
  } catch (const soak::SoakError& failure) {
    interrupts.stop(interrupted_grace);
    try {
      errors.write(std::string("hook_soak: error: ") + failure.what() + "\n");
    } catch (const io::IoError&) {
    }
  } catch (const io::IoError&) {
    // The reader of the output went away; nothing more can be said.
  }
  interrupts.stop(interrupted_grace);
  io::restore_standard_streams();
  return status;
}
