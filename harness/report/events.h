// The report room (harness/report/) turns the run's events into text: one reporter per format
// (pretty, terse, json, junit), the console text the first two share, the log file, the listing,
// and the JSON and duration texts. It knows no threads.
//
// The events of a run, as the run loop hands them to one output format.
//
// The run loop knows no format and a format knows no threads: the calls below come one at a
// time, under the run loop's lock, in the order the cases start and finish. One class per format
// implements Reporter (pretty, terse, json, junit); the log file is one more Reporter that runs
// beside it, joined to the format by a FanOutReporter. Text for the console is console_text.h's;
// the failure report written when a case fails is the run loop's (harness/run/failure_report.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/cli/settings.h"
#include "harness/terminal/terminal.h"
#include "harness/test_case.h"
#include "io/sink.h"

namespace harness {

enum class ResultKind { passed, failed, failed_with_message, failed_time_limit, ignored };

struct CaseResult {
  const TestCase* test = nullptr;
  ResultKind kind = ResultKind::passed;
  // failed_with_message: the message; ignored: the ignore reason when the case has one.
  std::optional<std::string> message;
  // Present when timing is on (--report-time or --ensure-time).
  std::optional<std::chrono::nanoseconds> exec_time;
  // Raw bytes of the case's captured output; not necessarily valid UTF-8.
  std::string captured;
};

// Counters and the completed cases, kept by the run loop; handed to every event.
struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::optional<std::uint64_t> shuffle_seed;
  // Whether `successes` is kept: the run loop keeps it only when a report prints it.
  bool keep_successes = true;
  // Completion order.
  std::vector<CaseResult> successes;
  std::vector<CaseResult> failures;  // failed and failed_with_message
  std::vector<CaseResult> time_failures;
  std::vector<CaseResult> ignores;
  std::chrono::nanoseconds duration{0};

  // Counts a finished case and keeps it in the list of its kind.
  void add(const CaseResult& result);
};

struct ReportContext {
  const Settings& settings;
  std::size_t worker_count = 1;
  // Null when colour is off for this run or there is no terminal object.
  Terminal* terminal = nullptr;
};

// Every event does nothing by default, so a format overrides only the events it prints.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void run_started(const RunTally&) {}
  virtual void case_started(const TestCase&) {}
  virtual void case_timeout(const TestCase&) {}
  // `result` has already been added to the tally.
  virtual void case_finished(const CaseResult&, const RunTally&) {}
  virtual void run_finished(const RunTally&) {}
  // The run loop reports the events that are ready at once between these two calls: what they
  // write may be held until release_output, which writes it out.
  virtual void hold_output() {}
  virtual void release_output() {}
};

// Hands every event to each of its reporters in the order they were added (the format on
// standard output and, with --logfile, the log file beside it), then flushes the sink that
// reporter writes to, so that what one event produced goes out in one piece the moment the event
// happens; while the output is held, what several events produced goes out in one piece at its
// release.
class FanOutReporter final : public Reporter {
 public:
  void add(Reporter& reporter, io::OutputSink& sink) { listeners_.push_back({&reporter, &sink}); }
  void run_started(const RunTally& tally) override;
  void case_started(const TestCase& test) override;
  void case_timeout(const TestCase& test) override;
  void case_finished(const CaseResult& result, const RunTally& tally) override;
  void run_finished(const RunTally& tally) override;
  void hold_output() override;
  void release_output() override;

 private:
  struct Listener {
    Reporter* reporter;
    io::OutputSink* sink;
  };
  template <typename Event>
  void each(const Event& event) {
    for (const Listener& listener : listeners_) {
      event(*listener.reporter);
      listener.sink->flush();
    }
  }
  std::vector<Listener> listeners_;
};

// The reporter of the format the settings name.
std::unique_ptr<Reporter> make_format_reporter(const ReportContext& context, io::OutputSink& out);

// Writes a word in a colour when the context has a terminal: set colour, word, reset, flush.
void write_colored(const ReportContext& context, io::OutputSink& out, std::string_view word,
                   Color color);

}  // namespace harness
