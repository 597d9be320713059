// The --list output: the selected cases in run order (never shuffled), on standard output.
//
// With the json format, a discovery line, one discovered line per case and a completed line;
// with every other format, "NAME: test" lines, an empty line when there were any, and the
// count line. Each listed case also adds "test NAME" to the log file when there is one. Writes
// go through the sinks and throw io::IoError when they fail; the caller reports it as
// "error: io error when listing tests: DETAILS" with status 101.
#pragma once

#include <vector>

#include "harness/case_list.h"
#include "harness/cli/settings.h"
#include "harness/test_case.h"
#include "io/sink.h"

namespace harness {

// `log` is null without --logfile.
void write_listing(const CaseList& cases, const Settings& settings, io::OutputSink& out,
                   io::OutputSink* log);

}  // namespace harness
