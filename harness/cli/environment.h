// The harness's environment variables and the reader of the process environment.
//
// process_environment reads the real environment; a variable whose value is not valid UTF-8
// counts as unset. Everything that consults the environment takes an EnvironmentReader, so
// tests hand in a map instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

inline constexpr std::string_view test_threads_variable = "HARNESS_TEST_THREADS";
inline constexpr std::string_view nocapture_variable = "HARNESS_NOCAPTURE";
inline constexpr std::string_view shuffle_variable = "HARNESS_SHUFFLE";
inline constexpr std::string_view shuffle_seed_variable = "HARNESS_SHUFFLE_SEED";
inline constexpr std::string_view time_unit_variable = "HARNESS_TIME_UNIT";
inline constexpr std::string_view time_integration_variable = "HARNESS_TIME_INTEGRATION";
inline constexpr std::string_view time_documentation_variable = "HARNESS_TIME_DOCTEST";
inline constexpr std::string_view allow_experimental_variable = "HARNESS_ALLOW_EXPERIMENTAL";

// Reads an environment variable; nullopt when unset or not valid UTF-8.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

EnvironmentReader process_environment();

// The process's arguments as UTF-8, the program path first: on POSIX `argv` as it is; on Windows
// the wide command line, converted (the narrow `argv` there is in the system's code page).
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace harness
