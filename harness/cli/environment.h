// The harness's environment variables and the reader of the process environment.
//
// process_environment reads the real environment; a variable whose value is not valid UTF-8
// counts as unset. Everything that consults the environment takes an EnvironmentReader (the one
// of io/environment_reader.h, which the driver takes too), so tests hand in a map instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/environment_reader.h"

namespace harness {

inline constexpr std::string_view test_threads_variable = "HARNESS_TEST_THREADS";
inline constexpr std::string_view nocapture_variable = "HARNESS_NOCAPTURE";
inline constexpr std::string_view shuffle_variable = "HARNESS_SHUFFLE";
inline constexpr std::string_view shuffle_seed_variable = "HARNESS_SHUFFLE_SEED";
inline constexpr std::string_view time_unit_variable = "HARNESS_TIME_UNIT";
inline constexpr std::string_view time_integration_variable = "HARNESS_TIME_INTEGRATION";
inline constexpr std::string_view time_documentation_variable = "HARNESS_TIME_DOCTEST";
inline constexpr std::string_view allow_experimental_variable = "HARNESS_ALLOW_EXPERIMENTAL";

using io::EnvironmentReader;

// Nothing also for a value that is not valid UTF-8.
EnvironmentReader process_environment();

// The process's arguments as UTF-8, the program path first: on POSIX `argv` as it is; on Windows
// the wide command line, converted (the narrow `argv` there is in the system's code page).
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace harness
