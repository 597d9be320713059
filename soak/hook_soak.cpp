// hook_soak: random, concurrent, crash-injected sequences against the CLI this program was built
// with, checked against the promises the CLI makes to a hook author. See help_text for the
// command line and the exit statuses.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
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

int run_soak(const soak::Options& options, const std::string& program, io::OutputSink& out) {
  ProgressLine progress(out);
  soak::Plan plan = soak::make_plan(options.plan);
  std::size_t total = plan.steps.size();
  soak::ExecutionSettings settings;
  // The kills and the staggered starts are scaled by it.
  settings.typical_run = soak::measure_typical_run();
  settings.keep_home_on_violation = true;
  settings.run_limit = options.run_limit;
  settings.busy_wait = options.busy_wait;
  settings.progress = [&](std::size_t done) {
    progress.show("hook_soak: step " + std::to_string(done) + " of " + std::to_string(total));
  };
  soak::Execution first = soak::execute(plan, settings);
  if (!first.violation) {
    progress.clear();
    out.write(soak::summary_line(options, first));
    return 0;
  }
  settings.progress = nullptr;
  KeptHomes kept_homes;
  first = kept_homes.add(std::move(first));
  soak::Plan ran = soak::cut_after_last_run_step(plan, first);
  soak::FailureReport report{options, program, first};
  report.original_steps = report.shown_steps = ran.steps.size();
  report.original_operations = report.shown_operations = soak::count_operations(ran);
  report.found_after = first.elapsed;
  std::optional<soak::Shrunk> shrunk;
  for (int replay = 0; replay < replays && !shrunk; ++replay) {
    progress.show("hook_soak: broken promise; replaying the seed");
    soak::Execution again = kept_homes.add(soak::execute(plan, settings));
    if (!again.violation || again.violation->kind != first.violation->kind) {
      if (again.kept_home) fixture::remove_tree(*again.kept_home);
      continue;
    }
    if (first.kept_home) fixture::remove_tree(*first.kept_home);
    std::size_t attempts = 0;
    shrunk = soak::shrink(
        plan, std::move(again),
        [&](const soak::Plan& candidate) {
          progress.show("hook_soak: shrinking, attempt " + std::to_string(++attempts) + ", " +
                        std::to_string(candidate.steps.size()) + " steps");
          return kept_homes.add(soak::execute(candidate, settings));
        },
        shrink_attempt_limit);
  }
  progress.clear();
  if (shrunk) {
    soak::FailureReport shrunk_report{options, program, shrunk->execution};
    shrunk_report.original_steps = report.original_steps;
    shrunk_report.original_operations = report.original_operations;
    shrunk_report.shown_steps = shrunk->plan.steps.size();
    shrunk_report.shown_operations = soak::count_operations(shrunk->plan);
    shrunk_report.confirmed = true;
    shrunk_report.found_after = report.found_after;
    shrunk_report.shrink_attempts = shrunk->attempts;
    out.write(soak::failure_text(shrunk_report));
  } else {
    out.write(soak::failure_text(report));
  }
  kept_homes.let_be();
  return violation_status;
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
