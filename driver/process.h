// Runs a child process to its end with all three standard streams on pipes.
//
// The child gets the program's own environment with the command's variables set on top (each
// replacing an inherited value of that name; nothing is removed), the program's working
// directory, default signal dispositions, an empty signal mask and no descriptor but its three
// pipes. The input is written in full and the child's input closed; then standard output and
// standard error are drained together, so a child that fills either pipe never stalls; then the
// child is reaped. No child and no descriptor outlives `run_command`, whether it returns or fails.
//
// The calling process must ignore SIGPIPE: a child that closes its input early turns the write
// into an EPIPE failure instead of killing the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace driver {

struct Command {
  // Started as given, without a search of PATH.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Set on the child only; a later entry of the same name wins over an earlier one.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct RawOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The exit status, or -1 when the child was ended by a signal.
  std::int32_t exit_code;
};

// Fails with "<spawn_failure_text>: <os error>" when the child cannot be started, with the bare
// OS error when writing the input fails, and with "<wait_failure_text>: <os error>" when reading
// the outputs or waiting for the exit fails.
RawOutput run_command(const Command& command, std::string_view input,
                      std::string_view spawn_failure_text, std::string_view wait_failure_text,
                      std::source_location location = std::source_location::current());

}  // namespace driver
