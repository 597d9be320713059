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

// The arguments that make fake_vorn a holder of its outputs (see start_output_holder): one of
// these, then the milliseconds.
inline constexpr std::string_view hold_outputs_argument = "--hold-outputs";
inline constexpr std::string_view escape_with_outputs_argument = "--escape-with-outputs";

// Starts a copy of fake_vorn with one of the holder arguments and `milliseconds`, which shares
// this process's standard output and error and keeps them open that long; it is not waited for.
// An escaping holder leaves everything a kill of its parent's process group or console reaches:
// on POSIX it starts a session of its own, on Windows it starts detached from the console, in a
// process group of its own. Returns its process id, or nothing when it could not be started.
std::optional<std::uint64_t> start_output_holder(std::int64_t milliseconds, bool escaping);

// The escaping holder's part of the escape that it does itself, when started: on POSIX a new
// session, on Windows nothing (its start flags did it all).
void leave_parents_group();

// Closes standard output and standard error, so that a reader of their pipes sees their end.
void close_standard_outputs();

// Ends the process at once, as something outside it would: on POSIX by the signal `code` at its
// default disposition, on Windows by TerminateProcess with the exit code `code` (which must fit
// in 32 bits). Returns only when that could not be done.
void end_abruptly(std::int64_t code);

}  // namespace selftest::fake_vorn
