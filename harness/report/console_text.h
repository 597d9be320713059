// The text that the pretty and the terse format share: the run-start line, the long-run
// warning and the run end (sections and summary).
#pragma once

#include <chrono>
#include <string>

#include "harness/report/events.h"
#include "harness/test_case.h"
#include "io/sink.h"

namespace harness {

// "\nrunning N test[s][ (shuffle seed: S)]\n"
void write_run_start(io::OutputSink& out, const RunTally& tally);

// "test NAME has been running for over 60 seconds\n"
void write_long_run_warning(io::OutputSink& out, const TestCase& test);

// How the run end lists cases that failed on time: pretty gives them a section of their own;
// terse counts them in the summary only, yet still writes the "failures" section whenever
// anything failed.
enum class TimeFailureListing { own_section, summary_only };

// The successes section (with --show-output), the failure sections, the summary line and the
// single-ignored note.
void write_run_end(const ReportContext& context, io::OutputSink& out, const RunTally& tally,
                   TimeFailureListing time_failures);

}  // namespace harness
