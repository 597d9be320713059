// One factory per output format; make_format_reporter picks among them by the settings' format.
//
// Every reporter writes only through the sink it is given and only on the calling thread. The
// console formats colour words through the context's terminal; json and junit never colour.
#pragma once

#include <memory>

#include "harness/report/events.h"
#include "io/sink.h"

namespace harness {

std::unique_ptr<Reporter> make_pretty_reporter(const ReportContext& context, io::OutputSink& out);
std::unique_ptr<Reporter> make_terse_reporter(const ReportContext& context, io::OutputSink& out);
std::unique_ptr<Reporter> make_json_reporter(const ReportContext& context, io::OutputSink& out);
std::unique_ptr<Reporter> make_junit_reporter(const ReportContext& context, io::OutputSink& out);

}  // namespace harness
