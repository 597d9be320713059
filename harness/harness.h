// The harness: the face a program sees, and the map of the rooms behind it.
//
// A program hands test_main its constant table of cases (test_case.h); case bodies fail through
// case_failure.h. The face's other headers serve a program and the rooms alike: UTF-8 and the
// blank test (utf8.h), numbers given as text (number.h). Behind that face, each room is a folder,
// and a room includes only the rooms before it in this list, the face's headers and io/ (the
// layer beneath them all):
//   cli/       the command line and environment into one Settings record; help, selection,
//              shuffle
//   terminal/  the terminal object of standard output: terminfo reader and parameter language,
//              Windows console
//   report/    the run's events and one reporter per format, console text, log file, listing
//   run/       the run loop on a pool of worker threads, per-thread capture, the failure
//              report, interrupted runs
// test_main.cpp joins the rooms, and process_end.h is the one place that ends the process, but
// for an interrupted run, which run/interrupt.h ends as the signal would have.
//
// A program that runs a loop of its own instead of test_main (hook_soak) reaches the interrupt
// watch of run/ through this face: InterruptWatch is declared with it.
//
// test_main reads the command line and environment of the process, selects, orders and runs
// the cases, and reports. It returns 0 when every selected case passed or was ignored, and after
// a listing; every other outcome (a refused command line, a failed case, an input/output error)
// ends the process itself with status 101, and help ends it with status 0.
//
// An interrupted run (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl-C, Ctrl-Break or the console
// closing) stops handing out cases, calls the function given to set_interrupt_handler on a
// thread of its own, waits a few seconds for the cases in flight to return, writes nothing more
// and ends as the signal would have ended it. A second signal ends the wait at once; the
// function given to set_interrupt_cleanup still runs before the end.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "harness/run/interrupt.h"
#include "harness/test_case.h"
#include "io/environment_reader.h"

namespace harness {

// Everything that consults the environment takes a reader, so tests hand in a map instead.
using io::EnvironmentReader;

// The process's own environment, read the way the harness reads its variables: for a program's
// own variables too, so a value the harness would count as unset is unset for both.
EnvironmentReader process_environment();

// A fatal stop on the main thread: the failure report goes to standard error and the process
// ends with status 101. A program refuses its own variables with it before test_main, as the
// harness refuses its own.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location location = std::source_location::current());

// Registers what ends the work outside the process that a running case waits for (the
// program's child processes). Called once, on a harness thread, when the run is interrupted;
// the cases then return and release what they hold. Call before test_main.
void set_interrupt_handler(std::function<void()> stop_outside_work);

// Registers what removes, at the end of an interrupted run, what the cases still in flight hold
// (the program's homes): the cases' own clean-up may not have come, when a second interrupt cut
// the wait for them short. Called on the main thread, once, right before the process ends. Call
// before test_main.
void set_interrupt_cleanup(std::function<void()> remove_what_cases_hold);

int test_main(int argc, char** argv, CaseTable table);

}  // namespace harness
