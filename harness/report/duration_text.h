// Durations as the reports write them.
//
// seconds_text gives seconds with exactly `decimals` decimals, rounded to the nearest (halves
// up): "0.532"; the console formats and the log file use it. json_duration gives seconds in the
// shortest plain decimal that reads back as the same double, never with an exponent: 2.5 s is
// "2.5", 3 s is "3", zero is "0"; the json format uses it.
#pragma once

#include <chrono>
#include <string>

namespace harness {

std::string seconds_text(std::chrono::nanoseconds duration, int decimals);

std::string json_duration(std::chrono::nanoseconds duration);

}  // namespace harness
