// hook_soak: random, concurrent, crash-injected sequences against the CLI given by --cli, or else
// the one this program was built with, checked against the promises the CLI makes to a hook
// author; or a plan file of a report run again (--replay). See help_text for the command line
// and the exit statuses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "driver/cli_path.h"
#include "driver/escaped_bytes.h"
#include "driver/process.h"
#include "fixture/temp_home.h"
#include "harness/harness.h"
#include "io/descriptor.h"
#include "io/executable.h"
#include "io/os_error.h"
#include "io/path_text.h"
#include "io/sink.h"
#include "soak/options.h"
#include "soak/progress.h"
#include "soak/report/report.h"
#include "soak/run/execution.h"
#include "soak/search/examples.h"
#include "soak/search/plan_file.h"
#include "soak/search/replay.h"
#include "soak/search/search.h"
#include "version/version.h"

namespace {

constexpr int violation_status = 1;
constexpr int usage_status = 2;
constexpr int failure_status = 101;
// An interrupted soak ends its runs at once; whoever interrupts is waiting.
constexpr std::chrono::seconds interrupted_grace(3);
// However busy or asleep the main thread is (a plan's delay, a CLI that does not return), the
// process ends this long after the first interrupt at the latest, its homes removed first: the
// runs are ended within two seconds, and the main thread gets the grace to unwind.
constexpr std::chrono::seconds interrupted_bound(5);

// A path as the reports name it: absolute, so that a command that names it works from anywhere.
std::string absolute_text(const std::string& given) {
  return io::with_native_separators(
      io::utf8_text(std::filesystem::absolute(io::path_from_utf8(given)).lexically_normal()));
}

// The CLI as the user sees it named: the path given, made absolute so that the replay command
// works from anywhere, or the one built in.
std::filesystem::path cli_to_check(const soak::Options& options) {
  if (!options.cli) return driver::cli_path();
  return std::filesystem::absolute(io::path_from_utf8(*options.cli)).lexically_normal();
}

// A file the outcome is written to as well, whatever --format prints, in a format of its own.
struct ReportFile {
  std::string option;
  std::string path;
  soak::OutputFormat format;
  io::Descriptor descriptor = {};
};

// What the interrupt watch and the run share: where the search is, and whether it was cut short,
// in which case what it ends with is no verdict and is not written.
struct RunState {
  std::shared_ptr<soak::Position> position = std::make_shared<soak::Position>();
  std::atomic<bool> interrupted{false};
  // The report files while the run may write them: the interrupt watch writes them instead when
  // it comes first, and whoever comes second finds them written and closed.
  std::mutex reports_mutex;
  const soak::Options* options = nullptr;
  std::vector<ReportFile>* reports = nullptr;
  // What the interrupted reports say besides the options: the CLI and the run's wall time.
  std::string cli;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The --report and --junit files, opened (and emptied) before any home is made: one that cannot
// be written is refused then, and a report of an earlier run never passes for this one's. Opened
// without waiting, and only a regular file or a device is emptied (never a FIFO or a folder).
std::optional<std::string> report_refusal(const soak::Options& options,
                                          std::vector<ReportFile>& files) {
  struct Wanted {
    const char* option;
    std::optional<std::string> soak::Options::*path;
    soak::OutputFormat format;
  };
  constexpr Wanted wanted[] = {
      {"--report", &soak::Options::report, soak::OutputFormat::json},
      {"--junit", &soak::Options::junit, soak::OutputFormat::junit},
  };
  for (const Wanted& file : wanted) {
    const std::optional<std::string>& path = options.*file.path;
    if (!path) continue;
    ReportFile& opened = files.emplace_back(file.option, *path, file.format);
    std::string refusal;
    opened.descriptor = io::open_regular_for_writing(io::path_from_utf8(opened.path), refusal);
    if (!opened.descriptor.is_open()) {
      return opened.option + " " + driver::escaped_name(opened.path) + ": " + refusal;
    }
  }
  return std::nullopt;
}

void write_report(ReportFile& file, const std::string& text) {
  int error = io::write_fully(file.descriptor.get(), text);
  int closing = file.descriptor.close();
  if (error == 0) error = closing;
  if (error != 0) {
    throw soak::SoakError("could not write the report " + file.path + ": " +
                          io::os_error_text(error));
  }
}

// One run of the command line: the settings it gives the search, the progress line, and the end
// that writes the outcome in the options' format and in each report file's.
class SoakRun {
 public:
  SoakRun(const soak::Options& options, const std::string& program,
          std::vector<ReportFile>& reports, RunState& state, io::OutputSink& out,
          io::OutputSink& errors)
      : options_(options),
        reports_(reports),
        state_(state),
        out_(out),
        errors_(errors),
        progress_(out, errors, io::is_terminal(io::standard_output)) {
    std::filesystem::path cli = cli_to_check(options);
    settings_.program = program;
    settings_.cli = io::with_native_separators(io::utf8_text(cli));
    if (options.cli) settings_.execution.cli = cli;
    if (options.keep_dir) settings_.keep_folder = io::path_from_utf8(*options.keep_dir);
    settings_.position = state.position;
    settings_.execute = soak::execute;
    settings_.progress = [this](const std::string& text) { progress_.show(text); };
  }

  // With `plan`, the plan file of --replay run again; else the saved examples and the search
  // from the options' seed. Returns the exit status.
  int run(const std::optional<soak::PlanFile>& plan) {
    // Set before the first line, so that from that line on an interrupt can say where it stood.
    if (!plan) {
      state_.position->start(0, "seed " + std::to_string(options_.plan.seed), options_.plan.steps);
    }
    // Said first, so that a run cut short still tells which CLI and which seed it was; beside a
    // JSON object, on standard error, which a CI log keeps too.
    std::string first_line = "hook_soak: checking " + settings_.cli +
                             (plan ? ", replaying " + driver::escaped_name(*options_.replay)
                                   : ", seed " + std::to_string(options_.plan.seed)) +
                             "\n";
    (options_.format == soak::OutputFormat::text ? out_ : errors_).write(first_line);
    if (plan) return finish(soak::replay(*plan, absolute_text(*options_.replay), settings_));
    // The kills and the staggered starts are scaled by it. Said first: a CLI that does not return
    // holds this up for a whole run limit.
    progress_.show("hook_soak: timing the CLI (three deliveries and three checks, " +
                   std::to_string(options_.run_limit.count()) + " s at most)");
    settings_.execution.typical_run =
        soak::measure_typical_run(settings_.execution.cli, options_.run_limit);
    std::optional<soak::ExamplesSummary> examples;
    if (options_.examples) {
      soak::ExamplesOutcome saved = soak::replay_examples(
          io::path_from_utf8(*options_.examples), options_.plan.skipped_promises, settings_);
      for (const std::string& warning : saved.warnings) {
        errors_.write("hook_soak: warning: " + warning + "\n");
      }
      // Yesterday's counterexample, still breaking a promise, is today's first finding.
      if (saved.still_failing) return finish(std::move(*saved.still_failing));
      examples = soak::ExamplesSummary{*options_.examples, saved.replayed, saved.fixed};
    }
    soak::SearchOutcome outcome = soak::search(options_, settings_);
    outcome.examples = examples;
    if (examples && outcome.counterexample) {
      outcome.examples->saved = io::with_native_separators(io::utf8_text(soak::save_example(
          io::path_from_utf8(*options_.examples), outcome.counterexample->plan)));
    }
    return finish(std::move(outcome));
  }

 private:
  int finish(soak::ReplayOutcome outcome) {
    return finish_with(&outcome.execution, [&](const soak::ReportFormat& format) {
      return format.replay(options_, outcome);
    });
  }

  int finish(soak::SearchOutcome outcome) {
    return finish_with(
        outcome.counterexample ? &outcome.counterexample->execution : nullptr,
        [&](const soak::ReportFormat& format) { return format.search(options_, outcome); });
  }

  // The one place that picks the formats: the options' on standard output, each file's its own.
  // Runs ended by the interrupt look like a CLI's failures: the process ends by the signal
  // instead, and the interrupt watch writes the report files.
  template <typename Write>
  int finish_with(soak::Execution* shown, Write write) {
    std::lock_guard lock(state_.reports_mutex);
    if (state_.interrupted) return failure_status;
    progress_.clear();
    out_.write(write(soak::report_format(options_.format)));
    // Every report made while the home is still named by the execution, which letting it be
    // clears.
    std::vector<std::string> texts;
    for (ReportFile& file : reports_) texts.push_back(write(soak::report_format(file.format)));
    // Named in the report that was written: the user's now.
    if (shown != nullptr && shown->kept_home) shown->kept_home->let_be();
    for (std::size_t index = 0; index < reports_.size(); ++index) {
      write_report(reports_[index], texts[index]);
    }
    return shown != nullptr && shown->violation ? violation_status : 0;
  }

  const soak::Options& options_;
  std::vector<ReportFile>& reports_;
  RunState& state_;
  io::OutputSink& out_;
  io::OutputSink& errors_;
  soak::ProgressLine progress_;
  soak::SearchSettings settings_;
};

// Why the folder of --examples cannot keep the counterexamples, before any home is made.
std::optional<std::string> examples_refusal(soak::Options& options) {
  if (!options.examples) return std::nullopt;
  std::optional<std::string> refusal =
      soak::examples_folder_refusal(io::path_from_utf8(*options.examples));
  if (!refusal) {
    // Its plans are named from anywhere, as the kept ones are.
    options.examples = absolute_text(*options.examples);
    return std::nullopt;
  }
  return "--examples " + driver::escaped_name(*options.examples) + ": " + *refusal;
}

// Why the folder of --keep-dir cannot keep a home and its plan file, before any home is made.
std::optional<std::string> keep_dir_refusal(soak::Options& options) {
  if (!options.keep_dir) return std::nullopt;
  std::optional<std::string> refusal =
      soak::usable_folder_refusal(io::path_from_utf8(*options.keep_dir));
  if (!refusal) {
    // The plan file's replay command names it as it will be found from anywhere.
    options.keep_dir = absolute_text(*options.keep_dir);
    return std::nullopt;
  }
  return "--keep-dir " + driver::escaped_name(*options.keep_dir) + ": " + *refusal +
         "; it must be a folder that hook_soak can write into";
}

// The plan file of --replay, read before any home is made; why it cannot be run, if it cannot.
std::optional<std::string> replay_refusal(const soak::Options& options,
                                          std::optional<soak::PlanFile>& plan) {
  if (!options.replay) return std::nullopt;
  auto outcome = soak::read_plan_file_at(io::path_from_utf8(*options.replay));
  if (const auto* error = std::get_if<soak::PlanFileError>(&outcome)) {
    return "--replay " + driver::escaped_name(*options.replay) + ": " + error->message;
  }
  plan = std::get<soak::PlanFile>(std::move(outcome));
  // What is judged can be narrowed further; what runs is the file's, operation for operation.
  if (!options.plan.left_out.empty()) {
    return "--without cannot narrow --replay: a plan file runs its operations as they are "
           "(--skip-promise can leave a promise unjudged)";
  }
  std::vector<std::string>& skipped = plan->plan.skipped_promises;
  for (const std::string& name : options.plan.skipped_promises) {
    if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) skipped.push_back(name);
  }
  return std::nullopt;
}

// The program as the replay commands name it: by its absolute path when it was started by a path,
// so that the command works from any folder; a bare name was found on PATH and is found so again.
std::string program_named(const std::string& started_as) {
  if (!io::path_from_utf8(started_as).has_parent_path()) return started_as;
  return absolute_text(started_as);
}

// Why the CLI given cannot be checked, before any home is made for it.
std::optional<std::string> cli_refusal(soak::Options& options) {
  if (!options.cli) return std::nullopt;
  std::filesystem::path cli = cli_to_check(options);
  std::optional<std::string> refusal = io::executable_file_refusal(cli);
  if (!refusal) {
    // The replay command and the homes name it as it will be found from anywhere.
    options.cli = io::with_native_separators(io::utf8_text(cli));
    return std::nullopt;
  }
  return "--cli " + driver::escaped_name(*options.cli) + ": " + *refusal +
         "; it must be an executable file";
}

}  // namespace

// Why the command line cannot run, with `plan` read and the report files opened by the way: the
// first refusal, in the order a user fixes them.
std::optional<std::string> first_refusal(soak::Options& options,
                                         std::optional<soak::PlanFile>& plan,
                                         std::vector<ReportFile>& reports) {
  if (std::optional<std::string> refusal = cli_refusal(options)) return refusal;
  if (std::optional<std::string> refusal = replay_refusal(options, plan)) return refusal;
  // The hooks that pass the session id in the payload only would inherit this one.
  if ((plan ? plan->plan.host_profile : options.plan.host_profile) &&
      std::getenv("VORN_SESSION_ID") != nullptr) {
    return "--host needs VORN_SESSION_ID unset in hook_soak's own environment";
  }
  if (std::optional<std::string> refusal = examples_refusal(options)) return refusal;
  if (std::optional<std::string> refusal = keep_dir_refusal(options)) return refusal;
  // Last, so that a command line refused for another reason leaves the files as they were.
  return report_refusal(options, reports);
}

// What the command line asks, done: the help, the version, the list of promises, a refusal, or
// the run. Returns the exit status.
int run_command_line(soak::OptionsOutcome& outcome, const std::string& program, RunState& state,
                     io::OutputSink& out, io::OutputSink& errors) {
  if (std::holds_alternative<soak::HelpRequested>(outcome)) {
    out.write(soak::help_text(program));
    return 0;
  }
  if (std::holds_alternative<soak::VersionRequested>(outcome)) {
    out.write("hook_soak " + std::string(hook_chain::version()) + "\n");
    return 0;
  }
  if (const auto* refusal = std::get_if<soak::OptionError>(&outcome)) {
    errors.write("error: " + refusal->message + "\n");
    return usage_status;
  }
  soak::Options& options = std::get<soak::Options>(outcome);
  if (options.list_promises) {
    out.write(soak::promise_list());
    return 0;
  }
  std::optional<soak::PlanFile> plan;
  std::vector<ReportFile> reports;
  if (std::optional<std::string> refusal = first_refusal(options, plan, reports)) {
    errors.write("error: " + *refusal + "\n");
    return usage_status;
  }
  // The homes' settings name the CLI that runs in them.
  fixture::use_cli_path(options.cli ? *options.cli : driver::cli_path_text());
  {
    std::lock_guard lock(state.reports_mutex);
    state.options = &options;
    state.reports = &reports;
    state.cli = io::with_native_separators(io::utf8_text(cli_to_check(options)));
  }
  int status = SoakRun(options, program, reports, state, out, errors).run(plan);
  std::lock_guard lock(state.reports_mutex);
  state.reports = nullptr;
  return status;
}

// A run cut short still leaves its report files, saying so and where it stood, so that a CI step
// that publishes them finds a verdict: "interrupted".
void write_interrupted_reports(RunState& state, const std::string& place) {
  std::lock_guard lock(state.reports_mutex);
  if (state.reports == nullptr) return;
  for (ReportFile& file : *state.reports) {
    if (!file.descriptor.is_open()) continue;
    // Unchecked, as the interrupted line is: nothing more can be said when it fails.
    io::write_fully(
        file.descriptor.get(),
        soak::report_format(file.format)
            .interrupted(*state.options,
                         {state.cli, place, std::chrono::steady_clock::now() - state.started}));
    file.descriptor.close();
  }
}

int main(int argc, char** argv) {
  io::prepare_standard_streams();
  // Ctrl-C and SIGTERM (on Windows the console's control events) end the runs of the CLI and
  // everything they started; the run that was cut short fails, its home goes as the failure
  // unwinds, and hook_soak ends by the same signal, having said where it stood. The watch calls
  // this on a thread of its own, not in a signal handler.
  driver::adopt_orphans();
  // A second interrupt does not wait for the searches to unwind; their homes go all the same.
  harness::set_interrupt_cleanup(fixture::remove_every_owned_home);
  RunState state;
  harness::InterruptWatch interrupts(
      [&state] {
        state.interrupted = true;
        std::string place = state.position->text();
        driver::stop_all_commands();
        // After the runs are stopped: a standard error nobody reads must not keep them going.
        // Unchecked, since nothing more can be said when it fails.
        io::write_fully(
            io::standard_error,
            "hook_soak: interrupted" +
                (place.empty() ? std::string(" before any sequence began") : " at " + place) +
                "\n");
        write_interrupted_reports(state, place);
      },
      interrupted_bound);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string program = program_named(argc > 0 ? argv[0] : "hook_soak");
  auto clock_seed =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  soak::OptionsOutcome outcome = soak::parse_options(arguments, clock_seed);
  io::FdSink out(io::standard_output);
  io::FdSink errors(io::standard_error);
  int status = failure_status;
  try {
    status = run_command_line(outcome, program, state, out, errors);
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
