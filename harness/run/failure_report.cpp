/*
 * Assembles a failure report as one string, which the caller writes out. A process-wide flag lets
 * a single report carry the backtrace hint.
 */
#include "harness/run/failure_report.h"

#include <atomic>
#include <cstdlib>

#include "harness/run/thread.h"
#include "io/descriptor.h"

namespace harness {
namespace {

std::atomic<bool> first_report_written{false};

// Unset and "0" mean no; any other value, even an empty one, asks for a backtrace.
bool backtrace_requested() {
  const char* value = std::getenv(backtrace_variable.data());
  return value != nullptr && std::string_view(value) != "0";
}

}  // namespace

std::string failure_report(std::string_view thread_name, std::string_view file, std::uint32_t line,
                           std::uint32_t column, std::string_view message) {
  std::string out = "\nthread '";
  out += thread_name.empty() ? "<unnamed>" : thread_name;
  out += "' (";
  out += std::to_string(current_thread_id());
  out += ") panicked at ";
  out += io::with_native_separators(file);
  out += ':';
  out += std::to_string(line);
  out += ':';
  out += std::to_string(column);
  out += ":\n";
  out += message;
  out += '\n';
  // The exchange returns the old value, so of several threads failing at once exactly one sees
  // false. The mark is used up even when a backtrace replaces the note.
  bool first = !first_report_written.exchange(true);
  if (backtrace_requested()) {
    out += current_backtrace();
  } else if (first) {
    out += "note: run with `";
    out += backtrace_variable;
    out += "=1` environment variable to display a backtrace\n";
  }
  return out;
}

}  // namespace harness
