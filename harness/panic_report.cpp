/*
 * Builds the text of a failure report and, for a fatal stop, writes it to standard error and ends
 * the process. The report closes with a backtrace if one was requested, or else with a hint that
 * appears at most once per process, which an atomic flag shared by all threads decides.
 */
#include "harness/panic_report.h"

#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace harness {
namespace {

std::atomic<bool> first_report_written{false};

bool backtrace_requested() {
  const char* value = std::getenv(backtrace_variable.data());
  // Any value but "0" asks for a backtrace, even an empty one.
  return value != nullptr && std::string_view(value) != "0";
}

std::string current_backtrace() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // The symbols come as one allocated block, so a single free releases all the strings. The result
  // is null when that allocation fails, and each frame then shows as "<unknown>".
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string out = "stack backtrace:\n";
  for (int i = 0; i < count; ++i) {
    out += "  ";
    out += std::to_string(i);
    out += ": ";
    out += symbols ? symbols.get()[i] : "<unknown>";
    out += '\n';
  }
  return out;
}

}  // namespace

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::string failure_report(std::string_view thread_name, std::string_view file, std::uint32_t line,
                           std::uint32_t column, std::string_view message) {
  std::string out = "\nthread '";
  out += thread_name.empty() ? "<unnamed>" : thread_name;
  out += "' (";
  out += std::to_string(current_thread_id());
  out += ") panicked at ";
  out += file;
  out += ':';
  out += std::to_string(line);
  out += ':';
  out += std::to_string(column);
  out += ":\n";
  out += message;
  out += '\n';
  // exchange returns the old value, so when several threads fail at once exactly one sees false.
  // It runs even when a backtrace is requested, so that report uses up the mark as well.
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

void fatal_stop(std::string_view message, std::source_location location) {
  std::string report =
      failure_report("main", location.file_name(), location.line(), location.column(), message);
  std::size_t offset = 0;
  while (offset < report.size()) {
    ssize_t written = ::write(2, report.data() + offset, report.size() - offset);
    // A failed write abandons the rest of the report, but the process still ends with status 101.
    if (written <= 0) break;
    offset += static_cast<std::size_t>(written);
  }
  std::_Exit(101);
}

}  // namespace harness
