// Drives a reporter through the events of a run the way the run loop does, keeping the tally,
// and collects what it writes. Colour, when asked for, goes through a terminal that writes
// visible markers ("<red>", "<green>", "<yellow>", "<cyan>", and "</>" for the reset).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "harness/cli/settings.h"
#include "harness/report/events.h"
#include "harness/terminal/terminal.h"
#include "harness/test_case.h"
#include "io/sink.h"

namespace selftest::report {

class MarkerTerminal final : public harness::Terminal {
 public:
  void set_foreground(io::OutputSink& out, harness::Color color) override;
  void reset(io::OutputSink& out) override;
};

using ReporterFactory = std::function<std::unique_ptr<harness::Reporter>(
    const harness::ReportContext&, io::OutputSink&)>;

struct ScriptOptions {
  harness::Settings settings;
  std::size_t worker_count = 4;
  bool colored = false;
  ReporterFactory factory = harness::make_format_reporter;
};

class RunScript {
 public:
  explicit RunScript(ScriptOptions options);

  void start(std::size_t total, std::size_t filtered_out = 0,
             std::optional<std::uint64_t> shuffle_seed = {});
  void case_started(const harness::TestCase& test);
  void case_timeout(const harness::TestCase& test);
  // Adds the result to the tally first, as the run loop does.
  void finish(harness::CaseResult result);
  void end(std::chrono::nanoseconds duration);

  // start, then per result a start and a finish, then end.
  void run_all(std::initializer_list<harness::CaseResult> results,
               std::chrono::nanoseconds duration, std::size_t filtered_out = 0);

  const std::string& text() const { return out_.text(); }

 private:
  harness::Settings settings_;
  MarkerTerminal terminal_;
  harness::ReportContext context_;
  io::StringSink out_;
  std::unique_ptr<harness::Reporter> reporter_;
  harness::RunTally tally_;
};

harness::CaseResult passed(const harness::TestCase& test, std::string captured = {});
harness::CaseResult failed(const harness::TestCase& test, std::string captured);
harness::CaseResult failed_with_message(const harness::TestCase& test, std::string message,
                                        std::string captured);
harness::CaseResult failed_on_time(const harness::TestCase& test, std::string captured = {});
// Carries the case's ignore reason when it has one.
harness::CaseResult ignored(const harness::TestCase& test);
harness::CaseResult timed(harness::CaseResult result, std::chrono::nanoseconds exec_time);

// Settings with timing on (the default thresholds).
harness::Settings timing_settings();

// Whether the outside checkers of the documents (xmllint, python3 through a shell) can run here:
// on POSIX they must (a missing one fails the test that needs it); a Windows test program has
// neither, and checks the documents' text only.
bool external_checkers_run();

// Feeds `input` to a shell command's standard input and passes on what it writes; returns its
// exit status (-1 when a signal ended it, 127 when the shell could not be started). POSIX only.
int exit_status_of(const std::string& command, std::string_view input);

}  // namespace selftest::report
