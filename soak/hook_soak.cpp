// hook_soak: random, concurrent, crash-injected sequences against the CLI given by --cli, or else
// the one this program was built with, checked against the promises the CLI makes to a hook
// author; or a plan file of a report run again (--replay). See help_text for the command line
// and the exit statuses.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "driver/cli_path.h"
#include "driver/process.h"
#include "fixture/temp_home.h"
#include "harness/harness.h"
#include "io/descriptor.h"
#include "io/executable.h"
#include "io/path_text.h"
#include "io/sink.h"
#include "soak/execution.h"
#include "soak/options.h"
#include "soak/plan_file.h"
#include "soak/replay.h"
#include "soak/search.h"

namespace {

constexpr int violation_status = 1;
constexpr int usage_status = 2;
constexpr int failure_status = 101;
// An interrupted soak ends its runs at once; whoever interrupts is waiting.
constexpr std::chrono::seconds interrupted_grace(3);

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

// The CLI as the user sees it named: the path given, made absolute so that the replay command
// works from anywhere, or the one built in.
std::filesystem::path cli_to_check(const soak::Options& options) {
  if (!options.cli) return driver::cli_path();
  return std::filesystem::absolute(io::path_from_utf8(*options.cli)).lexically_normal();
}

// With `plan`, the plan file of --replay run again; else the search from the options' seed.
int run_soak(const soak::Options& options, const std::optional<soak::PlanFile>& plan,
             const std::string& program, io::OutputSink& out) {
  ProgressLine progress(out);
  std::filesystem::path cli = cli_to_check(options);
  soak::SearchSettings settings;
  settings.program = program;
  settings.cli = io::with_native_separators(io::utf8_text(cli));
  if (options.cli) settings.execution.cli = cli;
  // Said first, so that a run cut short still tells which CLI and which seed it was.
  if (options.format == soak::OutputFormat::text) {
    out.write(
        "hook_soak: checking " + settings.cli +
        (plan ? ", replaying " + *options.replay : ", seed " + std::to_string(options.plan.seed)) +
        "\n");
  }
  settings.execute = soak::execute;
  settings.progress = [&](const std::string& text) { progress.show(text); };
  soak::SearchOutcome outcome;
  if (plan) {
    outcome = soak::replay(*plan, *options.replay, options, settings);
  } else {
    // The kills and the staggered starts are scaled by it.
    settings.execution.typical_run = soak::measure_typical_run(settings.execution.cli);
    outcome = soak::search(options, settings);
  }
  progress.clear();
  out.write(outcome.text);
  // Named in the report that was written: the user's now.
  if (outcome.kept_home) outcome.kept_home->let_be();
  return outcome.promise_broken ? violation_status : 0;
}

// The plan file of --replay, read before any home is made; why it cannot be run, if it cannot.
std::optional<std::string> replay_refusal(const soak::Options& options,
                                          std::optional<soak::PlanFile>& plan) {
  if (!options.replay) return std::nullopt;
  std::ifstream in(io::path_from_utf8(*options.replay), std::ios::binary);
  std::ostringstream text;
  if (!(in && text << in.rdbuf())) return "--replay " + *options.replay + ": cannot be read";
  auto outcome = soak::read_plan_file(text.str());
  if (const auto* error = std::get_if<soak::PlanFileError>(&outcome)) {
    return "--replay " + *options.replay + ": not a plan file hook_soak can run: " + error->message;
  }
  plan = std::get<soak::PlanFile>(std::move(outcome));
  return std::nullopt;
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
  return "--cli " + *options.cli + ": " + *refusal + "; it must be an executable file";
}

}  // namespace

int main(int argc, char** argv) {
  io::prepare_standard_streams();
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
  std::optional<soak::PlanFile> plan;
  try {
    if (std::holds_alternative<soak::HelpRequested>(outcome)) {
      out.write(soak::help_text(program));
      status = 0;
    } else if (const auto* refusal = std::get_if<soak::OptionError>(&outcome)) {
      errors.write("error: " + refusal->message + "\n");
      status = usage_status;
    } else if (std::get<soak::Options>(outcome).list_promises) {
      out.write(soak::promise_list());
      status = 0;
    } else if (std::optional<std::string> refusal = cli_refusal(std::get<soak::Options>(outcome))) {
      errors.write("error: " + *refusal + "\n");
      status = usage_status;
    } else if (std::optional<std::string> refusal =
                   replay_refusal(std::get<soak::Options>(outcome), plan)) {
      errors.write("error: " + *refusal + "\n");
      status = usage_status;
    } else if ((plan ? plan->plan.host : std::get<soak::Options>(outcome).plan.host) &&
               std::getenv("VORN_SESSION_ID") != nullptr) {
      // The hooks that pass the session id in the payload only would inherit this one.
      errors.write("error: --host needs VORN_SESSION_ID unset in hook_soak's own environment\n");
      status = usage_status;
    } else {
      const soak::Options& options = std::get<soak::Options>(outcome);
      // The homes' settings name the CLI that runs in them.
      fixture::use_cli_path(options.cli ? *options.cli : driver::cli_path_text());
      status = run_soak(options, plan, program, out);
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
