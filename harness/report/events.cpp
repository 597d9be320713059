/*
 * Connects the run loop to the output formats: it picks a reporter from the settings, sorts
 * finished results into the tally and relays events to several listeners. Relayed events share one
 * template that flushes after each listener, while holding and releasing act on the sinks
 * directly.
 */
#include "harness/report/events.h"

#include "harness/report/formats.h"

namespace harness {

std::unique_ptr<Reporter> make_format_reporter(const ReportContext& context, io::OutputSink& out) {
  switch (context.settings.format) {
    case OutputFormat::pretty:
      return make_pretty_reporter(context, out);
    case OutputFormat::terse:
      return make_terse_reporter(context, out);
    case OutputFormat::json:
      return make_json_reporter(context, out);
    case OutputFormat::junit:
      return make_junit_reporter(context, out);
  }
  // Reached only when the format matches no case above.
  return make_pretty_reporter(context, out);
}

void write_colored(const ReportContext& context, io::OutputSink& out, std::string_view word,
                   Color color) {
  // Without a terminal the word goes out plain and unflushed, so flushing is left to the caller.
  if (context.terminal == nullptr) {
    out.write(word);
    return;
  }
  context.terminal->set_foreground(out, color);
  out.write(word);
  context.terminal->reset(out);
  out.flush();
}

// Both failure lists feed one counter: a plain failure and a time failure give `failed` 2, with
// one entry in each list. `total`, `measured`, `filtered_out` and `duration` are not touched here.
void RunTally::add(const CaseResult& result) {
  switch (result.kind) {
    case ResultKind::passed:
      ++passed;
      // The counter rises even when the result is not kept, so take the number of passes from
      // `passed`, not from the list's size.
      if (keep_successes) successes.push_back(result);
      break;
    case ResultKind::failed:
    case ResultKind::failed_with_message:
      ++failed;
      failures.push_back(result);
      break;
    case ResultKind::failed_time_limit:
      ++failed;
      time_failures.push_back(result);
      break;
    case ResultKind::ignored:
      ++ignored;
      ignores.push_back(result);
      break;
  }
}

void FanOutReporter::run_started(const RunTally& tally) {
  each([&](Reporter& reporter) { reporter.run_started(tally); });
}

void FanOutReporter::case_started(const TestCase& test) {
  each([&](Reporter& reporter) { reporter.case_started(test); });
}

void FanOutReporter::case_timeout(const TestCase& test) {
  each([&](Reporter& reporter) { reporter.case_timeout(test); });
}

void FanOutReporter::case_finished(const CaseResult& result, const RunTally& tally) {
  each([&](Reporter& reporter) { reporter.case_finished(result, tally); });
}

void FanOutReporter::run_finished(const RunTally& tally) {
  each([&](Reporter& reporter) { reporter.run_finished(tally); });
}

// Does not forward to the reporters, so a listener's own hold_output is not called from here.
void FanOutReporter::hold_output() {
  for (const Listener& listener : listeners_) listener.sink->hold();
}

void FanOutReporter::release_output() {
  for (const Listener& listener : listeners_) listener.sink->release();
}

}  // namespace harness
