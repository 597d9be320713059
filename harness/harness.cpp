/*
 * Drives a whole test run, from the command line to the exit status. Settings lead to a selection
 * of cases, which is either listed or turned into a plan that run_cases executes while reporters
 * write to standard output and, if asked for, a log file. Each reporter is wrapped so that its
 * buffered text goes out after every event. Failed or early-stopped runs and IoErrors caught here
 * end the process with status 101, without normal destruction, after a grace period if cases may
 * still be running.
 */
#include "harness/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/capture.h"
#include "harness/environment.h"
#include "harness/listing.h"
#include "harness/log_file.h"
#include "harness/options.h"
#include "harness/output.h"
#include "harness/panic_report.h"
#include "harness/report.h"
#include "harness/run_loop.h"
#include "harness/selection.h"
#include "harness/terminal.h"

namespace harness {
namespace {

// A run that stops early gives the cases already running this long to finish, so that they
// remove their homes and reap their children before the process ends.
constexpr std::chrono::seconds abandoned_case_grace(10);

void write_error_and_exit(std::string_view message) {
  std::string line = "error: " + std::string(message) + "\n";
  try {
    FdSink(2).write(line);
  } catch (const IoError&) {
    // Standard error is gone too; the status still tells.
  }
  // _Exit runs no destructors or exit handlers, so threads still inside a case cannot trip over
  // objects being torn down.
  std::_Exit(101);
}

class LogFile {
 public:
  explicit LogFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The throw leaves the constructor unfinished, so the destructor does not run and never closes
    // the invalid descriptor.
    if (fd_ < 0) throw IoError(describe_errno(errno) + " at path \"" + path + "\"");
    sink_ = std::make_unique<FdSink>(fd_);
  }
  ~LogFile() { ::close(fd_); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  OutputSink& sink() { return *sink_; }

 private:
  static std::string describe_errno(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
  }
  int fd_ = -1;
  std::unique_ptr<FdSink> sink_;
};

// A case that ends the process without unwinding (std::terminate, abort) still leaves its
// captured output on standard output before the process dies.
void write_captured_output_of_this_thread() {
  std::string* buffer = thread_capture();
  if (buffer == nullptr) return;
  // Detaching the buffer first makes a second call on this thread do nothing. That happens after
  // std::terminate: its handler writes the output, then abort raises SIGABRT and on_abort calls
  // this again.
  set_thread_capture(nullptr);
  // Only write(2) here: this also runs inside a signal handler.
  const char* data = buffer->data();
  std::size_t left = buffer->size();
  while (left > 0) {
    ssize_t written = ::write(1, data, left);
    // An error ends the attempt silently, since the process is already dying; a short write just
    // moves on to the rest.
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

[[noreturn]] void terminate_with_captured_output() {
  write_captured_output_of_this_thread();
  std::abort();
}

void on_abort(int signal_number) {
  write_captured_output_of_this_thread();
  // With the default action restored, the re-raised signal ends the process instead of entering
  // this handler again.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Hands each event to one reporter, then writes out what it produced in one piece.
class FlushAfterEachEvent final : public Reporter {
 public:
  // Both references are borrowed and must outlive this object. The sink has to be the one the
  // reporter writes into, or the flush would not push out the reporter's text.
  FlushAfterEachEvent(Reporter& reporter, OutputSink& sink) : reporter_(reporter), sink_(sink) {}
  void run_started(const RunTally& tally) override {
    reporter_.run_started(tally);
    sink_.flush();
  }
  void case_started(const TestCase& test) override {
    reporter_.case_started(test);
    sink_.flush();
  }
  void case_timeout(const TestCase& test) override {
    reporter_.case_timeout(test);
    sink_.flush();
  }
  void case_finished(const CaseResult& result, const RunTally& tally) override {
    reporter_.case_finished(result, tally);
    sink_.flush();
  }
  void run_finished(const RunTally& tally) override {
    reporter_.run_finished(tally);
    sink_.flush();
  }

 private:
  Reporter& reporter_;
  OutputSink& sink_;
};

int list_cases(const std::vector<TestCase>& cases, const Settings& settings) {
  FdSink out(1);
  try {
    std::optional<LogFile> log;
    // The log is opened before anything is listed, so a path that cannot be opened ends the
    // process before the listing starts.
    if (settings.logfile) log.emplace(*settings.logfile);
    write_listing(cases, settings, out, log ? &log->sink() : nullptr);
  } catch (const IoError& error) {
    write_error_and_exit(std::string("io error when listing tests: ") + error.what());
  }
  return 0;
}

bool colour_wanted(const Settings& settings) {
  switch (settings.color) {
    case ColorMode::always:
      return true;
    case ColorMode::never:
      return false;
    case ColorMode::auto_detect:
      break;
  }
  // Under automatic choice, colour needs both capture switched on and a terminal on standard
  // output; a pipe or a file gets plain text.
  return !settings.capture_off && ::isatty(1) == 1;
}

}  // namespace

int test_main(int argc, char** argv, CaseTable table) {
  // A closed reader of our output must be an input/output error, not a death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv, argv + argc);
  EnvironmentReader environment = process_environment();
  // Returns only when there are settings to run with; help and refused command lines end the
  // process inside the call.
  Settings settings = settings_or_exit(parse_command_line(arguments, environment));

  FdSink out(1);
  // This comes before the listing branch, so a listing with a log file gets the warning too.
  if (settings.logfile) {
    try {
      out.write(logfile_warning);
    } catch (const IoError& error) {
      write_error_and_exit(std::string("input/output error while running tests: ") + error.what());
    }
  }

  Selection selection = select_cases(table, settings);
  if (settings.list) return list_cases(selection.cases, settings);

  RunPlan plan;
  plan.shuffle_seed = effective_seed(settings);
  // Only the selected cases are shuffled, so the same seed with a different filter works on a
  // different list. Without a seed the order from select_cases stays.
  if (plan.shuffle_seed) shuffle_cases(selection.cases, *plan.shuffle_seed);
  plan.cases = std::move(selection.cases);
  plan.filtered_out = selection.filtered_out;
  auto workers = worker_count(settings, environment);
  // fatal_stop does not return, so the std::get below always finds a number.
  if (auto* fatal = std::get_if<FatalError>(&workers)) fatal_stop(fatal->message);
  plan.worker_count = std::get<std::size_t>(workers);

  std::unique_ptr<Terminal> terminal;
  if (colour_wanted(settings)) terminal = find_terminal(environment);
  ReportContext context{settings, plan.worker_count, terminal.get()};
  // The log gets no terminal object, whatever was decided about colour for standard output.
  ReportContext log_context{settings, plan.worker_count, nullptr};

  StandardStreamCapture capture;
  // Two routes need covering: std::terminate enters the first handler, while a direct call to
  // abort raises the signal and enters the second.
  std::set_terminate(terminate_with_captured_output);
  std::signal(SIGABRT, on_abort);
  try {
    std::optional<LogFile> log;
    if (settings.logfile) log.emplace(*settings.logfile);
    BufferedSink buffered_out(out);
    std::unique_ptr<Reporter> reporter = make_reporter(context, buffered_out);
    FlushAfterEachEvent report(*reporter, buffered_out);
    std::vector<Reporter*> reporters{&report};
    // Each of these refers to the one before it, and buffered_log to the log's sink. Destruction
    // runs in reverse order of declaration, so no wrapper outlives what it points to; keep the
    // order when adding to it.
    std::optional<BufferedSink> buffered_log;
    std::unique_ptr<Reporter> log_reporter;
    std::optional<FlushAfterEachEvent> log_report;
    if (log) {
      buffered_log.emplace(log->sink());
      log_reporter = make_log_reporter(log_context, *buffered_log);
      log_report.emplace(*log_reporter, *buffered_log);
      reporters.push_back(&*log_report);
    }
    RunOutcome outcome = run_cases(plan, settings, reporters);
    for (Reporter* each : reporters) each->run_finished(outcome.tally);
    // An early stop counts as failure even with no failed case in the tally. The loop above has
    // already flushed every reporter, so _Exit loses no report text by skipping the destructors.
    if (outcome.tally.failed > 0 || outcome.stopped_early) {
      wait_for_abandoned_cases(abandoned_case_grace);
      std::_Exit(101);
    }
  } catch (const IoError& error) {
    // Cases may still be running when a report cannot be written; exiting at once would cut off
    // their clean-up.
    wait_for_abandoned_cases(abandoned_case_grace);
    write_error_and_exit(std::string("input/output error while running tests: ") + error.what());
  }
  return 0;
}

}  // namespace harness
