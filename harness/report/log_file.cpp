/*
 * Opens the log file and writes a line to it for each finished case. LogFile holds the descriptor
 * and the sink on top of it; the reporter keeps only a reference to a sink, so the LogFile must
 * outlive it. Only case_finished is overridden, so the other events add nothing to the log.
 */
#include "harness/report/log_file.h"

#include <string>

#include "harness/report/console_text.h"
#include "harness/report/duration_text.h"
#include "io/os_error.h"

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

// The sink starts on -1 because no descriptor exists yet; it gets the real one only after the open
// has succeeded.
LogFile::LogFile(const std::string& path) : sink_(-1) {
  int error = 0;
  descriptor_ = io::open_for_writing(path, error);
  if (error != 0) throw io::IoError(io::os_error_text(error) + " at path \"" + path + "\"");
  // The sink is given just the descriptor's number, so descriptor_ must stay open for as long as
  // the sink is written to.
  sink_ = io::FdSink(descriptor_.get());
}

std::unique_ptr<Reporter> make_log_reporter(const ReportContext&, io::OutputSink& log) {
  return std::make_unique<LogFileReporter>(log);
}

}  // namespace harness
