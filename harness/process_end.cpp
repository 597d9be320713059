/*
 * Carries out the ways the harness ends its process. Refusals, help and fatal stops write their
 * text and then pass through end_process, which restores the standard streams before leaving.
 * Aborts take another route: the installed handlers write the thread's captured output and let the
 * signal end the process.
 */
#include "harness/process_end.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "harness/run/capture.h"
#include "harness/run/failure_report.h"
#include "io/descriptor.h"
#include "io/os_error.h"

namespace harness {
namespace {

// Only write(2) happens here: this also runs inside a signal handler.
void write_captured_output_of_this_thread() {
  std::string* buffer = thread_capture();
  if (buffer == nullptr) return;
  // The terminate handler leads to abort and so to on_abort, which calls this again; detaching the
  // buffer keeps the output from appearing twice.
  set_thread_capture(nullptr);
  io::write_fully(io::standard_output, *buffer);
}

[[noreturn]] void terminate_with_captured_output() {
  write_captured_output_of_this_thread();
  std::abort();
}

void on_abort(int signal_number) {
  write_captured_output_of_this_thread();
  // Without this reset, the raised signal would come back to this handler instead of ending the
  // process.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

Settings settings_or_exit(CommandLineOutcome outcome) {
  // The outcome is taken by value, so the settings can be moved out. Every other alternative ends
  // in a call that does not return.
  if (auto* settings = std::get_if<Settings>(&outcome)) return std::move(*settings);
  if (auto* fatal = std::get_if<FatalError>(&outcome)) fatal_stop(fatal->message);
  if (auto* help = std::get_if<HelpRequested>(&outcome)) {
    if (int error = io::write_fully(io::standard_output, help->text)) {
      exit_with_error("io error when writing the help text: " + io::os_error_text(error));
    }
    end_process(0);
  }
  exit_with_error(std::get<CommandLineError>(outcome).message);
}

void fatal_stop(std::string_view message, std::source_location location) {
  std::string report =
      failure_report("main", location.file_name(), location.line(), location.column(), message);
  io::write_fully(io::standard_error, report);
  end_process(failure_status);
}

void exit_with_error(std::string_view message) {
  // When standard error is gone too, the status still tells.
  io::write_fully(io::standard_error, "error: " + std::string(message) + "\n");
  end_process(failure_status);
}

void end_process(int status) {
  // This has to come first, because _Exit runs no destructors or exit handlers that could do it
  // later.
  io::restore_standard_streams();
  std::_Exit(status);
}

void write_captured_output_on_abort() {
  std::set_terminate(terminate_with_captured_output);
  std::signal(SIGABRT, on_abort);
}

}  // namespace harness
