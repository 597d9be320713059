/*
 * Prints a run as readable text, one line per case between the shared start and end texts. A line
 * consists of a head, a result word and, when the case was timed, its duration. The head may go
 * out in case_started already; head_written_for_ carries that to case_finished, which then adds
 * only the rest. Calls must therefore arrive one at a time, with a case's start before its finish.
 */
#include <optional>
#include <string>

#include "harness/report/console_text.h"
#include "harness/report/duration_text.h"
#include "harness/report/formats.h"

namespace harness {
namespace {

// Gives at most one suffix, and the order of the tests decides which: a should-panic case that is
// also no_run reads "test NAME - should panic ... ". An ignored case gets none.
std::string case_line_head(const TestCase& test) {
  std::string head = "test " + std::string(test.name);
  if (!test.ignored) {
    if (test.should_panic != ShouldPanic::no) {
      head += " - should panic";
    } else if (test.compile_fail) {
      head += " - compile fail";
    } else if (test.no_run) {
      head += " - compile";
    }
  }
  return head + " ... ";
}

// One line per case. With one worker the head goes out when the case starts, so that a case
// that hangs shows its name; with more, lines appear whole in completion order.
class PrettyReporter final : public Reporter {
 public:
  PrettyReporter(const ReportContext& context, io::OutputSink& out)
      : context_(context), out_(out) {}

  void run_started(const RunTally& tally) override { write_run_start(out_, tally); }

  void case_started(const TestCase& test) override {
    // With several workers another case could finish before this one, and its text would land
    // behind an open head.
    if (context_.worker_count != 1) return;
    out_.write(case_line_head(test));
    out_.flush();
    head_written_for_ = std::string(test.name);
  }

  void case_timeout(const TestCase& test) override { write_long_run_warning(out_, test); }

  // The head is left out only if there is one worker, a head is pending and it carries this case's
  // name; in all other cases it is written here.
  void case_finished(const CaseResult& result, const RunTally&) override {
    // A case reported without a start event (an ignored one, say) still gets its head.
    if (context_.worker_count != 1 || !head_written_for_ ||
        *head_written_for_ != result.test->name) {
      out_.write(case_line_head(*result.test));
    }
    // Cleared even when the names differ, so a remembered head counts for one finish at most.
    head_written_for_.reset();
    write_result_word(result);
    write_time(result);
    out_.write("\n");
    out_.flush();
  }

  void run_finished(const RunTally& tally) override {
    write_run_end(context_, out_, tally, TimeFailureListing::own_section);
  }

 private:
  void write_result_word(const CaseResult& result) {
    switch (result.kind) {
      case ResultKind::passed:
        write_colored(context_, out_, "ok", Color::green);
        return;
      case ResultKind::failed:
      case ResultKind::failed_with_message:
        write_colored(context_, out_, "FAILED", Color::red);
        return;
      case ResultKind::failed_time_limit:
        write_colored(context_, out_, "FAILED (time limit exceeded)", Color::red);
        return;
      case ResultKind::ignored:
        write_colored(context_, out_,
                      result.message ? "ignored, " + *result.message : std::string("ignored"),
                      Color::yellow);
        return;
    }
  }

  // Writes nothing for an untimed case, and plain text when there are no time options to compare
  // with.
  void write_time(const CaseResult& result) {
    if (!result.exec_time) return;
    std::chrono::nanoseconds time = *result.exec_time;
    std::string text = " <" + seconds_text(time, 3) + "s>";
    const std::optional<TimeOptions>& options = context_.settings.time_options;
    // The critical limit is tested before the warning limit: with limits of 50 ms and 100 ms, a
    // case of 120 ms reaches both and has to come out red, not yellow.
    if (options && reaches(time, options->threshold(result.test->kind).critical)) {
      write_colored(context_, out_, text, Color::red);
    } else if (options && reaches(time, options->threshold(result.test->kind).warn)) {
      write_colored(context_, out_, text, Color::yellow);
    } else {
      out_.write(text);
    }
  }

  ReportContext context_;
  io::OutputSink& out_;
  std::optional<std::string> head_written_for_;
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(const ReportContext& context, io::OutputSink& out) {
  return std::make_unique<PrettyReporter>(context, out);
}

}  // namespace harness
