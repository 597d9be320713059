// The log file of --logfile: one line per finished case, in completion order, beside the
// report on standard output.
//
//   RESULT NAME[ <TIME>]
//
// RESULT is "ok", "failed", "failed: " + message, "failed (time limit exceeded)", "ignored" or
// "ignored: " + reason; TIME, present when timing is on, is seconds with three decimals and an
// "s" as on the pretty case line. The caller creates (or truncates) the file when the run
// starts, with LogFile, and keeps it open while reporters write to its sink; writes that fail
// throw io::IoError.
#pragma once

#include <memory>
#include <string>

#include "harness/report/events.h"
#include "io/descriptor.h"
#include "io/sink.h"

namespace harness {

// The file at `path`, created or truncated; one that cannot be opened throws io::IoError with
// the system's reason and the path.
class LogFile {
 public:
  explicit LogFile(const std::string& path);
  io::OutputSink& sink() { return sink_; }

 private:
  io::Descriptor descriptor_;
  io::FdSink sink_;
};

std::unique_ptr<Reporter> make_log_reporter(const ReportContext& context, io::OutputSink& log);

}  // namespace harness
