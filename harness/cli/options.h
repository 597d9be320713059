// The cli room (harness/cli/) turns the command line and the environment into one read-only
// Settings record, and from it the selection and order of the cases; help and the option table
// live here too. It writes nothing and ends nothing.
//
// Reading the harness's command line and environment into one Settings record.
//
// parse_command_line checks the arguments and the environment in a fixed order and stops at
// the first refusal. It prints nothing, so every outcome can be examined without a process;
// the program's end (harness/process_end.h) turns an outcome into what the process does. The
// `--logfile` warning is not written here: whoever starts the run writes logfile_warning when
// settings.logfile is set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/cli/environment.h"
#include "harness/cli/settings.h"

namespace harness {

// -h or --help was given: the whole help text, for standard output and status 0.
struct HelpRequested {
  std::string text;
};

// A refused command line: the message that follows "error: " on standard error (status 101).
struct CommandLineError {
  std::string message;
};

// A bad environment variable: the message of a fatal stop on the main thread (status 101).
struct FatalError {
  std::string message;
};

using CommandLineOutcome = std::variant<Settings, HelpRequested, CommandLineError, FatalError>;

// `arguments` is the process's argument vector: the program path first, when there is one.
CommandLineOutcome parse_command_line(const std::vector<std::string>& arguments,
                                      const EnvironmentReader& environment);

inline constexpr std::string_view logfile_warning = "warning: `--logfile` is deprecated";

}  // namespace harness
