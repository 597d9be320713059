// The runtime's failure report, written when a case body fails (into the case's capture buffer)
// or when the harness stops fatally on the main thread (to standard error):
//
//   "\nthread 'NAME' (ID) panicked at FILE:LINE:COLUMN:\nMESSAGE\n"
//
// followed, after the first report of the process only, by a note naming the backtrace
// variable, or by a backtrace when that variable asks for one. FILE is shown with the platform's
// separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harness {

inline constexpr std::string_view backtrace_variable = "HARNESS_BACKTRACE";

// Builds the report for the calling thread, consuming the process-wide "first report" mark.
std::string failure_report(std::string_view thread_name, std::string_view file, std::uint32_t line,
                           std::uint32_t column, std::string_view message);

}  // namespace harness
