// The JUnit format: the test view a CI system shows (`--junit FILE`, whatever `--format` prints).
//
// One document, one testsuite "hook_soak": its properties say what was checked and how (the CLI,
// the seeds, the settings that shape the sequences), then one testcase a promise, in the table's
// order, classname "hook_soak" and the promise's name. The broken promise holds a <failure> whose
// message is its one-sentence violation and whose text is the text report (the counterexample,
// the replay commands, the plan file); a promise not judged holds a <skipped> with the reason
// (`--skip-promise`, or one of the host profile in a run without `--host`); every other promise
// held. The summary and latency lines, or the replay's verdict, are the suite's system-out.
// Texts from the CLI are decoded as UTF-8 with U+FFFD, and what XML 1.0 cannot hold (C0 controls
// but tab and line end) is written as U+FFFD too.
#pragma once

#include <string>

#include "soak/options.h"
#include "soak/search/outcome.h"

namespace soak {

std::string junit_search(const Options& options, const SearchOutcome& outcome);

std::string junit_replay(const Options& options, const ReplayOutcome& outcome);

// Every promise skipped, for it was not judged to the end, and one testcase "interrupted" in error
// saying where the run stood; the CLI among the properties, the wall time as the suite's.
std::string junit_interrupted(const Options& options, const Interruption& interruption);

}  // namespace soak
