/*
 * Carries a program's table of cases from the command line to an exit status. Arguments and
 * environment become settings, and these select the cases. A listing ends there, while a run is
 * planned, shuffled when there is a seed, and handed to run_cases, which reports through one
 * fan-out to standard output and, if configured, a log file. When cases fail, the run stops early
 * or an I/O error escapes, cases still running get a grace period before the process ends.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "harness/cli/environment.h"
#include "harness/cli/options.h"
#include "harness/cli/selection.h"
#include "harness/harness.h"
#include "harness/process_end.h"
#include "harness/report/events.h"
#include "harness/report/listing.h"
#include "harness/report/log_file.h"
#include "harness/run/capture.h"
#include "harness/run/interrupt.h"
#include "harness/run/run_loop.h"
#include "harness/terminal/terminal.h"
#include "io/descriptor.h"
#include "io/sink.h"

namespace harness {
namespace {

// A run that stops early gives the cases already running this long to finish, so that they
// remove their homes and reap their children before the process ends.
constexpr std::chrono::seconds abandoned_case_grace(10);
// An interrupted run gives them less: whoever interrupts is waiting.
constexpr std::chrono::seconds interrupted_case_grace(3);

void list_cases(const CaseList& cases, const Settings& settings) {
  io::FdSink out(io::standard_output);
  try {
    // Constructed inside the try, so an IoError from the log gets the same message as one from
    // writing the listing.
    std::optional<LogFile> log;
    if (settings.logfile) log.emplace(*settings.logfile);
    write_listing(cases, settings, out, log ? &log->sink() : nullptr);
  } catch (const io::IoError& error) {
    exit_with_error(std::string("io error when listing tests: ") + error.what());
  }
}

// An explicit always or never decides alone. Automatic detection needs both captured case output
// and a terminal on standard output, so a run with capture_off or with output redirected to a file
// stays uncoloured.
bool colour_wanted(const Settings& settings) {
  switch (settings.color) {
    case ColorMode::always:
      return true;
    case ColorMode::never:
      return false;
    case ColorMode::auto_detect:
      break;
  }
  return !settings.capture_off && io::is_terminal(io::standard_output);
}

}  // namespace

int test_main(int argc, char** argv, CaseTable table) {
  // Comes before anything is written, so that a closed reader shows up as a failed write from the
  // first byte on.
  io::prepare_standard_streams();

  std::vector<std::string> arguments = process_arguments(argc, argv);
  EnvironmentReader environment = process_environment();
  Settings settings = settings_or_exit(parse_command_line(arguments, environment));

  io::FdSink out(io::standard_output);
  // Sits ahead of the listing branch, so a listing with a log file prints the warning too.
  if (settings.logfile) {
    try {
      out.write(logfile_warning);
    } catch (const io::IoError& error) {
      exit_with_error(std::string("input/output error while running tests: ") + error.what());
    }
  }

  Selection selection = select_cases(table, settings);
  if (settings.list) {
    list_cases(selection.cases, settings);
    io::restore_standard_streams();
    return 0;
  }

  RunPlan plan;
  plan.shuffle_seed = effective_seed(settings);
  // Shuffling has to happen here, because the next statement moves the list into the plan as
  // const.
  if (plan.shuffle_seed) shuffle_cases(selection.cases, *plan.shuffle_seed);
  plan.cases = std::make_shared<const CaseList>(std::move(selection.cases));
  plan.filtered_out = selection.filtered_out;
  auto workers = worker_count(settings, environment);
  if (auto* fatal = std::get_if<FatalError>(&workers)) fatal_stop(fatal->message);
  plan.worker_count = std::get<std::size_t>(workers);

  std::unique_ptr<Terminal> terminal;
  if (colour_wanted(settings)) terminal = find_terminal(environment);
  ReportContext context{settings, plan.worker_count, terminal.get()};
  // The log's context has no terminal even when standard output is coloured, which keeps colour
  // changes out of the file.
  ReportContext log_context{settings, plan.worker_count, nullptr};

  StandardStreamCapture capture;
  write_captured_output_on_abort();
  // The callback holds a reference to interruption, so interruption is declared first and
  // destroyed after the watch.
  RunInterruption interruption;
  InterruptWatch interrupts([&interruption] { interruption.request(); });
  try {
    std::optional<LogFile> log;
    if (settings.logfile) log.emplace(*settings.logfile);
    io::BufferedSink buffered_out(out);
    std::unique_ptr<Reporter> format = make_format_reporter(context, buffered_out);
    FanOutReporter reporter;
    reporter.add(*format, buffered_out);
    // Declared after log, so it is destroyed before the sink it writes into.
    std::optional<io::BufferedSink> buffered_log;
    std::unique_ptr<Reporter> log_reporter;
    if (log) {
      buffered_log.emplace(log->sink());
      log_reporter = make_log_reporter(log_context, *buffered_log);
      reporter.add(*log_reporter, *buffered_log);
    }
    RunOutcome outcome = run_cases(plan, run_loop_settings(settings), reporter, &interruption);
    if (outcome.interrupted) interrupts.end_interrupted(interrupted_case_grace);
    reporter.run_finished(outcome.tally);
    // A run that stopped early ends with failure_status even if its tally counts no failure.
    if (outcome.tally.failed > 0 || outcome.stopped_early) {
      wait_for_abandoned_cases(abandoned_case_grace);
      interrupts.stop(interrupted_case_grace);
      end_process(failure_status);
    }
  } catch (const io::IoError& error) {
    // The exception may have left run_cases while cases were still running, so they get the same
    // grace as after an early stop.
    wait_for_abandoned_cases(abandoned_case_grace);
    interrupts.stop(interrupted_case_grace);
    exit_with_error(std::string("input/output error while running tests: ") + error.what());
  } catch (const std::system_error& error) {
    fatal_stop(std::string("failed to spawn thread to run test: ") + error.what());
  }
  interrupts.stop(interrupted_case_grace);
  io::restore_standard_streams();
  return 0;
}

}  // namespace harness
