/*
 * Plays a scripted run into a reporter and gathers what it writes in a string sink. RunScript
 * passes each call on as a reporter event and fills the tally that goes with it, so calls must
 * follow a run's order: start, the cases, end. The free functions build the results fed to it; a
 * result only points to its test case, which must outlive it.
 */
#include "selftest/harness/report/report_script.h"

#include <iostream>
#include <utility>

namespace selftest::report {

using harness::CaseResult;
using harness::ResultKind;

void MarkerTerminal::set_foreground(io::OutputSink& out, harness::Color color) {
  switch (color) {
    case harness::Color::red:
      out.write("<red>");
      return;
    case harness::Color::green:
      out.write("<green>");
      return;
    case harness::Color::yellow:
      out.write("<yellow>");
      return;
    case harness::Color::cyan:
      out.write("<cyan>");
      return;
  }
}

void MarkerTerminal::reset(io::OutputSink& out) { out.write("</>"); }

// Members are built in the order the class declares them, not in the order of this list, so out_
// exists before the factory receives it. Moving declarations around could hand the reporter an
// unbuilt sink or context.
RunScript::RunScript(ScriptOptions options)
    : settings_(std::move(options.settings)),
      context_{settings_, options.worker_count, options.colored ? &terminal_ : nullptr},
      reporter_(options.factory(context_, out_)) {}

void RunScript::start(std::size_t total, std::size_t filtered_out,
                      std::optional<std::uint64_t> shuffle_seed) {
  tally_.total = total;
  tally_.filtered_out = filtered_out;
  tally_.shuffle_seed = shuffle_seed;
  reporter_->run_started(tally_);
}

void RunScript::case_started(const harness::TestCase& test) { reporter_->case_started(test); }

void RunScript::case_timeout(const harness::TestCase& test) { reporter_->case_timeout(test); }

void RunScript::finish(CaseResult result) {
  tally_.add(result);
  reporter_->case_finished(result, tally_);
}

void RunScript::end(std::chrono::nanoseconds duration) {
  tally_.duration = duration;
  reporter_->run_finished(tally_);
}

// The total counts the results alone: 3 results with 2 filtered out start at total 3. Each
// result's test pointer is followed, so it must not be null.
void RunScript::run_all(std::initializer_list<CaseResult> results,
                        std::chrono::nanoseconds duration, std::size_t filtered_out) {
  start(results.size(), filtered_out);
  for (const CaseResult& result : results) {
    case_started(*result.test);
    finish(result);
  }
  end(duration);
}

CaseResult passed(const harness::TestCase& test, std::string captured) {
  return CaseResult{&test, ResultKind::passed, {}, {}, std::move(captured)};
}

CaseResult failed(const harness::TestCase& test, std::string captured) {
  return CaseResult{&test, ResultKind::failed, {}, {}, std::move(captured)};
}

CaseResult failed_with_message(const harness::TestCase& test, std::string message,
                               std::string captured) {
  return CaseResult{
      &test, ResultKind::failed_with_message, std::move(message), {}, std::move(captured)};
}

CaseResult failed_on_time(const harness::TestCase& test, std::string captured) {
  return CaseResult{&test, ResultKind::failed_time_limit, {}, {}, std::move(captured)};
}

CaseResult ignored(const harness::TestCase& test) {
  // Stays without a value when the case gives no reason, which differs from a reason with empty
  // text.
  std::optional<std::string> reason;
  if (test.ignore_reason) reason = std::string(*test.ignore_reason);
  return CaseResult{&test, ResultKind::ignored, std::move(reason), {}, {}};
}

CaseResult timed(CaseResult result, std::chrono::nanoseconds exec_time) {
  result.exec_time = exec_time;
  return result;
}

harness::Settings timing_settings() {
  harness::Settings settings;
  settings.time_options = harness::TimeOptions{};
  return settings;
}

}  // namespace selftest::report
