// The harness's environment variables and its arguments. The reader of the process environment
// (EnvironmentReader, process_environment) is part of the face, harness.h; its platform files
// live here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"

namespace harness {

inline constexpr std::string_view test_threads_variable = "HARNESS_TEST_THREADS";
inline constexpr std::string_view nocapture_variable = "HARNESS_NOCAPTURE";
inline constexpr std::string_view shuffle_variable = "HARNESS_SHUFFLE";
inline constexpr std::string_view shuffle_seed_variable = "HARNESS_SHUFFLE_SEED";
inline constexpr std::string_view time_unit_variable = "HARNESS_TIME_UNIT";
inline constexpr std::string_view time_integration_variable = "HARNESS_TIME_INTEGRATION";
inline constexpr std::string_view time_documentation_variable = "HARNESS_TIME_DOCTEST";
inline constexpr std::string_view allow_experimental_variable = "HARNESS_ALLOW_EXPERIMENTAL";

// The process's arguments as UTF-8, the program path first: on POSIX `argv` as it is; on Windows
// the wide command line, converted (the narrow `argv` there is in the system's code page).
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace harness
