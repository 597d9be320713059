// What fake_vorn asks of the operating system, in UTF-8 text whatever the system speaks; the
// answers live in fake_platform_posix.cpp or fake_platform_windows.cpp, chosen by the build.
// Bytes on the standard streams pass untranslated on both systems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selftest::fake_vorn {

// The arguments after the program path. `argv` is main's; on Windows, where it holds the ANSI
// code page's text, the command line is read again in UTF-16 instead.
std::vector<std::string> program_arguments(int argc, char** argv);

// Every NAME=VALUE entry of the environment, in the order the system keeps them.
std::vector<std::string> environment_entries();

// Nothing when the variable is unset.
std::optional<std::string> environment_value(std::string_view name);

// Standard input read to its end; a read that fails ends it as the end of input would.
std::string read_standard_input();

// Writes every byte to standard output (`to_error` false) or standard error. False when a write
// fails, the reader having gone.
bool write_standard(bool to_error, std::string_view bytes);

std::uint64_t process_id();
std::uint64_t parent_process_id();

// The arguments that make fake_vorn a holder of its outputs (see start_output_holder): this, then
// the milliseconds.
inline constexpr std::string_view hold_outputs_argument = "--hold-outputs";

// Starts a copy of fake_vorn with `hold_outputs_argument` and `milliseconds`, which shares this
// process's standard output and error and keeps them open that long; it is not waited for.
// Returns its process id, or nothing when it could not be started.
std::optional<std::uint64_t> start_output_holder(std::int64_t milliseconds);

// Ends the process at once, as something outside it would: on POSIX by the signal `code` at its
// default disposition, on Windows by TerminateProcess with the exit code `code` (which must fit
// in 32 bits). Returns only when that could not be done.
void end_abruptly(std::int64_t code);

}  // namespace selftest::fake_vorn
