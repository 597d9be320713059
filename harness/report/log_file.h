// The log file of --logfile: one line per finished case, in completion order, beside the
// report on standard output.
//
//   RESULT NAME[ <TIME>]
//
// RESULT is "ok", "failed", "failed: " + message, "failed (time limit exceeded)", "ignored" or
// "ignored: " + reason; TIME, present when timing is on, is seconds with three decimals and an
// "s" as on the pretty case line. The caller creates (or truncates) the file when the run
// starts; writes that fail throw io::IoError.
#pragma once

#include <memory>

#include "harness/report/events.h"
#include "io/sink.h"

namespace harness {

std::unique_ptr<Reporter> make_log_reporter(const ReportContext& context, io::OutputSink& log);

}  // namespace harness
