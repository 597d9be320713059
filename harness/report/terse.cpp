#include <cstddef>
#include <string>

#include "harness/report/console_text.h"
#include "harness/report/formats.h"

namespace harness {
namespace {

// Lines of this many result characters end with a progress marker, so that output read line
// by line still moves.
constexpr std::size_t characters_per_line = 87;

// One character per passed or ignored case; a failed case gets a line of its own.
class TerseReporter final : public Reporter {
 public:
  TerseReporter(const ReportContext& context, io::OutputSink& out) : context_(context), out_(out) {}

  void run_started(const RunTally& tally) override { write_run_start(out_, tally); }

  void case_timeout(const TestCase& test) override { write_long_run_warning(out_, test); }

  void case_finished(const CaseResult& result, const RunTally& tally) override {
    switch (result.kind) {
      case ResultKind::passed:
        write_character(".", Color::green, tally);
        break;
      case ResultKind::ignored:
        write_character("i", Color::yellow, tally);
        break;
      case ResultKind::failed:
      case ResultKind::failed_with_message:
      case ResultKind::failed_time_limit:
        // The marker goes out before this failure is counted: after five dots in a run of ten, it
        // reads " 5/10". At column 0 no line is open, so none is needed.
        if (column_ > 0) write_progress(tally);
        out_.write(std::string(result.test->name) + " --- ");
        write_colored(context_, out_, "FAILED", Color::red);
        out_.write("\n");
        // Counts towards the progress number but not towards column_, since the failure's line has
        // already ended.
        ++results_written_;
        break;
    }
    out_.flush();
  }

  void run_finished(const RunTally& tally) override {
    write_run_end(context_, out_, tally, TimeFailureListing::summary_only);
  }

 private:
  void write_character(std::string_view character, Color color, const RunTally& tally) {
    write_colored(context_, out_, character, color);
    ++results_written_;
    ++column_;
    // An equality test is enough because column_ grows by one at a time and goes back to 0 here.
    if (column_ == characters_per_line) write_progress(tally);
  }

  void write_progress(const RunTally& tally) {
    // Appended piece by piece: GCC 12 at -O3 warns of an overlapping copy (-Wrestrict) in a
    // literal added before a fresh string, though nothing overlaps.
    std::string progress = " ";
    progress += std::to_string(results_written_);
    progress += '/';
    progress += std::to_string(tally.total);
    progress += '\n';
    out_.write(progress);
    column_ = 0;
  }

  ReportContext context_;
  io::OutputSink& out_;
  std::size_t results_written_ = 0;
  std::size_t column_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> make_terse_reporter(const ReportContext& context, io::OutputSink& out) {
  return std::make_unique<TerseReporter>(context, out);
}

}  // namespace harness
