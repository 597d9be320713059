// The runtime's failure report, written when a case body fails (into the case's capture buffer)
// or when the harness stops fatally on the main thread (to standard error):
//
//   "\nthread 'NAME' (ID) panicked at FILE:LINE:COLUMN:\nMESSAGE\n"
//
// followed, after the first report of the process only, by a note naming the backtrace
// variable, or by a backtrace when that variable asks for one.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace harness {

inline constexpr std::string_view backtrace_variable = "HARNESS_BACKTRACE";

// The numeric id the report shows for the calling thread (the operating system's thread id).
std::uint64_t current_thread_id();

// Builds the report for the calling thread, consuming the process-wide "first report" mark.
std::string failure_report(std::string_view thread_name, std::string_view file, std::uint32_t line,
                           std::uint32_t column, std::string_view message);

// A fatal stop on the main thread: the report goes to standard error and the process ends
// with status 101.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location location = std::source_location::current());

}  // namespace harness
