#include "harness/report/log_file.h"

#include <string>

#include "harness/report/console_text.h"
#include "harness/report/duration_text.h"

namespace harness {
namespace {

std::string result_text(const CaseResult& result) {
  switch (result.kind) {
    case ResultKind::passed:
      return "ok";
    case ResultKind::failed:
      return "failed";
    case ResultKind::failed_with_message:
      return "failed: " + result.message.value_or("");
    case ResultKind::failed_time_limit:
      return "failed (time limit exceeded)";
    case ResultKind::ignored:
      return result.message ? "ignored: " + *result.message : "ignored";
  }
  return "failed";
}

class LogFileReporter final : public Reporter {
 public:
  explicit LogFileReporter(io::OutputSink& log) : log_(log) {}

  void case_finished(const CaseResult& result, const RunTally&) override {
    std::string line = result_text(result) + " " + std::string(result.test->name);
    if (result.exec_time) line += " <" + seconds_text(*result.exec_time, 3) + "s>";
    log_.write(line + "\n");
    log_.flush();
  }

 private:
  io::OutputSink& log_;
};

}  // namespace

std::unique_ptr<Reporter> make_log_reporter(const ReportContext&, io::OutputSink& log) {
  return std::make_unique<LogFileReporter>(log);
}

}  // namespace harness
