// Every way the harness ends its process, in one place: test_main decides, this file ends (the
// fatal stop, which a program may call too, is declared in harness.h).
//
// Statuses: 0 for help or a listing, 101 for a refused command line, a fatal stop, a failed run
// or an input/output error. A case that aborts the process (std::abort, std::terminate) still
// leaves its captured output on standard output first.
#pragma once

#include <string_view>

#include "harness/cli/options.h"
#include "harness/cli/settings.h"
#include "harness/harness.h"

namespace harness {

inline constexpr int failure_status = 101;

// Returns the settings, or ends the process: help on standard output with status 0, a refusal
// on standard error with status 101, or a fatal stop.
Settings settings_or_exit(CommandLineOutcome outcome);

// "error: MESSAGE" on standard error, then status 101.
[[noreturn]] void exit_with_error(std::string_view message);

// Ends the process at once with `status`, without running destructors of threads that may
// still be running a case.
[[noreturn]] void end_process(int status);

// From here on, a case that aborts the process writes its captured output first.
void write_captured_output_on_abort();

}  // namespace harness
