// Runs a child process to its end with all three standard streams on pipes.
//
// The child gets the program's own environment with the command's variables set on top (each
// replacing an inherited value of that name; nothing is removed but the variables the command
// names for removal), the program's working
// directory, default signal dispositions, an empty signal mask and no descriptor but its three
// pipes. The input is written in full and the child's input closed; then standard output and
// standard error are drained together, so a child that fills either pipe never stalls; then the
// child is reaped. No child and no descriptor outlives `run_command`, whether it returns or fails.
//
// Each child starts a process group of its own (on Windows a job object of its own), so that it
// can be ended together with every process it started: when its time limit is reached, when
// `stop_all_commands` ends the run, and when the run is over, a process it started still running
// then. On POSIX a process that left the group (setsid, a daemonising helper) is found through
// the process tree instead: below the child while it lives, and, once its parent is gone, among
// the program's own children when the program adopts orphans (`adopt_orphans`). A limit covers
// the whole run, input, outputs and exit; a child that exits while a process it started still
// holds its output pipes is ended at the limit too. Without a limit the run is waited for however
// long it takes, until a stop.
//
// The calling process must ignore SIGPIPE: a child that closes its input early turns the write
// into an EPIPE failure instead of killing the program.
//
// On Windows (process_windows.cpp) the same holds in that system's terms: the program is started
// by its path alone, with a command line that the C runtime's parser and CommandLineToArgvW read
// back as exactly its arguments; variable names match without regard to case, and the block is
// sorted as the system expects; the child inherits its three pipe handles and no other handle,
// and the program's error mode. A write to a child that closed its input fails with the pipe's
// error (ERROR_NO_DATA or ERROR_BROKEN_PIPE). There are no signals: every ended process has an
// exit code. Texts are UTF-8 until the system call; an argument or a variable is cut at its first
// NUL on both platforms, as a C string would be.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace driver {

// What a child's standard input is: the usual pipe, or a terminal that nobody types on, as a
// hook started from an interactive shell has. The terminal stays open until the run ends, so a
// child that reads it waits, as it would for a user; it gets no input and `input` must be empty.
// Or, as a program started by a daemon or a broken wrapper may get it, none at all (`closed`: on
// POSIX descriptor 0 is not open, on Windows the handle is null), or one that fails every read
// (`unreadable`: on POSIX a folder, on Windows the write end of a pipe); `input` must be empty.
// Or (`kept_open`, POSIX) the usual pipe whose write end the program keeps open once `input` is
// written, until the run ends, as a host that never closes it does: a child that reads to the
// end of its input waits.
enum class InputSource { pipe, terminal, closed, unreadable, kept_open };

// Where a child's standard output goes: the usual pipe, read into `stdout_bytes`; a pipe whose
// reader closed before the child started (every write fails with a broken pipe, and on POSIX
// raises SIGPIPE); or a device that is always full (every write fails with ENOSPC). On POSIX also:
// a regular file of its own, which no other name reaches, read into `stdout_bytes` once the child
// has ended, as a host that sends a hook's output to a file reads it; a stream socket, read as it
// comes like the pipe; a socket whose reader closed before the child started; and a pipe that the
// program filled to the brim before the start, as an earlier writer to a host's pipe leaves it,
// whose filling is read and dropped: `stdout_bytes` holds what the child wrote, which reaches it
// only once the program reads (set `output_read_delay` for the child to meet the full pipe).
enum class OutputTarget { pipe, closed_pipe, full_device, file, socket, closed_socket, full_pipe };

// Whether this platform can give a child that input or output. Pipes are always available.
bool is_available(InputSource source);
bool is_available(OutputTarget target);

// A child and every process of its group stopped `after` its start, for `length`, and then let go
// on, as a machine busy elsewhere stops a process at any point of its work: whatever the child
// holds meanwhile (a lock, a file half made) it holds for that long. The time counts against the
// limit; a run that ends before `after` is not stopped.
struct Pause {
  std::chrono::microseconds after;
  std::chrono::microseconds length;
};

// Whether this platform can stop a child's processes and let them go on (POSIX; not Windows,
// where a job's processes cannot be stopped as one).
bool can_pause();

struct Command {
  // Started as given, without a search of PATH.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Set on the child only; a later entry of the same name wins over an earlier one.
  std::vector<std::pair<std::string, std::string>> environment;
  // Unset: wait for the end however long it takes. Set: at this limit the child and every process
  // it started are killed and the pipes closed.
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
  // The outputs are first read this long after the input was written, as a host that is busy
  // elsewhere would: a child that writes more than a pipe holds waits for the reader meanwhile.
  // The time counts against the limit.
  std::chrono::milliseconds output_read_delay{0};
  // Only where `can_pause` allows.
  std::optional<Pause> pause = std::nullopt;
  // Only what `is_available` allows.
  InputSource input_source = InputSource::pipe;
  OutputTarget output_target = OutputTarget::pipe;
  // Put before the OS error when writing the input fails, with a colon and a blank, so that the
  // failure names the run (run_cli names it by its subcommand and session); empty: the bare error.
  std::string input_failure_text = {};
  // The most bytes of each output kept; the rest is read to its end, so that the child is never
  // stalled, and counted in RawOutput, not kept. A runaway CLI then costs the run no more memory
  // than this, while the default is 64 times the largest message body vorn stores (1 MiB), far
  // beyond any output that shows messages.
  std::size_t kept_output_bytes = std::size_t{64} << 20;
  // Absent from the child's environment, inherited or set in `environment`, as a host that scrubs
  // its environment runs a hook (on Windows matched without regard to case).
  std::vector<std::string> removed_variables = {};
};

struct RawOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The exit status, or -1 when the child was ended by a signal. On Windows the exit code read as
  // a signed number: a crash's status (0xC0000005) is negative, and -1 is an exit code of
  // 0xFFFFFFFF.
  std::int32_t exit_code;
  // The time limit was reached: the outputs hold what came before the kill, and `exit_code` is
  // what the child reported: -1 when it was killed, its own code when it had exited and only a
  // process it started held the pipes (on Windows a killed child reports 0xC000013A, the status
  // a Ctrl-C leaves).
  bool timed_out = false;
  // On POSIX the signal that ended the child when it did not exit (`exit_code` is then -1), as
  // signal_text names it; 0 when it exited. Always 0 on Windows.
  int signal = 0;
  // Bytes of each output read past Command::kept_output_bytes and dropped.
  std::size_t stdout_bytes_cut = 0;
  std::size_t stderr_bytes_cut = 0;
};

// "signal 11 (SIGSEGV)"; a number that names no signal is "signal N".
std::string signal_text(int signal);

// Fails with "<spawn_failure_text>: <os error>" when the child cannot be started, with
// "<input_failure_text>: <os error>" (the bare OS error without the text) when writing the input
// fails for any reason but a child that closed its input, and with "<wait_failure_text>: <os
// error>" when reading the outputs or waiting for the exit fails.
RawOutput run_command(const Command& command, std::string_view input,
                      std::string_view spawn_failure_text, std::string_view wait_failure_text,
                      std::source_location location = std::source_location::current());

// Makes the program the reaper of the orphans among its descendants (on Linux the child
// subreaper; on Windows there is nothing to do, a job holds every process its child starts), so
// that a process a child started and left behind stays in the program's tree, where the end of
// its run finds it. For a program whose every child is started by `run_command`: an orphan that
// no run can tell for its own is ended when no run is in flight. On Linux it also forks a guard
// process that kills the process groups of the runs still going once the program is gone, however
// it ended (a SIGKILL too); the program lets the guard go and waits for it at its own end
// (io::restore_standard_streams). Call it on the main thread before any other thread starts and
// before the first run.
void adopt_orphans();

// Ends every child that `run_command` is running, with every process it started, and makes every
// later `run_command` fail at once without starting a child; each run cut short this way fails
// with "<wait_failure_text>: the run was interrupted". Returns once what it ended is dead (or
// after a bound of two seconds for a process stuck in the kernel), so that nothing it ended writes
// a file afterwards. For the end of an interrupted program: there is no way back. Safe to call
// from any thread, any number of times.
void stop_all_commands();

}  // namespace driver
