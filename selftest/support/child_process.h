// Runs a built program as a child process with everything under the test's control, and returns
// once it has ended: its status, the signal that ended it and both outputs, captured whole. Text
// (program, arguments, environment, working directory) is UTF-8. Safe to call from several
// threads at once. Throws std::system_error when the child cannot be set up or waited for.
//
// POSIX: the child starts with every signal at its default disposition and none blocked, whatever
// the test process has done to its own; descriptors other than 0, 1 and 2 are closed. A program
// that cannot be executed is not an error of the run: its child exits with 127.
//
// Windows: the command line is quoted so that the C runtime of the child splits it back into
// exactly these arguments; the child inherits its three standard handles and no other handle.
// Variable names compare without regard to case, as Windows compares them. A program that cannot
// be started throws std::system_error (there is no child to exit with 127). `ignore_child_exits`
// and `stdout_socket` have no meaning there and are refused with std::invalid_argument; `signal`
// is always 0.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace selftest {

// A variable set to a value, or removed from the environment when there is none.
using VariableChange = std::pair<std::string, std::optional<std::string>>;

struct ChildOptions {
  // The arguments after the program's own path, which is always argv[0].
  std::vector<std::string> arguments = {};
  // Whether the child starts from the test process's environment or from an empty one.
  bool inherit_environment = true;
  // Applied in order on top of that start; a later change of the same name wins.
  std::vector<VariableChange> environment = {};
  // Bytes written to a pipe on the child's standard input, which is then closed (at once when
  // empty). Nothing: standard input is the null device. A child that exits without reading its
  // input is not an error of the run.
  std::optional<std::string> input = {};
  // Where the child starts; empty for the test process's own working directory.
  std::string working_directory = {};
  // Closes the child's standard output once that many bytes have been read from it, as
  // `program | head -c N` would; the rest of the run goes on with a pipe nobody reads. With 0 it
  // is closed before the child exists, so that not even its first write can succeed.
  std::optional<std::size_t> close_stdout_after = {};
  // POSIX only: starts the child with SIGCHLD ignored, so that the system reaps its own children
  // and every wait for them fails.
  bool ignore_child_exits = false;
  // With an `input`: once it is written, its pipe is held open this long (or until the child ends)
  // before it is closed, as a host that keeps its end of the pipe open does.
  std::optional<std::chrono::milliseconds> hold_input_open = {};
  // Standard output is a pipe in non-blocking mode, as some hosts give it: O_NONBLOCK on the
  // child's end on POSIX, whose pipe is then made as small as the system allows (a page), so that
  // a write of more than that finds it full; PIPE_NOWAIT on Windows.
  bool stdout_nonblocking = false;
  // POSIX only: standard output is one end of a stream socket pair, as some hosts give it, in
  // place of a pipe; its send buffer is the smallest the system allows, so that a write of more
  // than a few kilobytes fills it whatever the reading side does.
  bool stdout_socket = false;
};

struct ChildResult {
  pid_t pid = -1;
  // The exit status, or -1 when the child was ended by a signal. On Windows the whole 32-bit exit
  // code, so that an NTSTATUS of a crash comes out negative.
  int exit_status = -1;
  // The signal that ended the child, 0 when it exited.
  int signal = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

ChildResult run_child(const std::string& program, const ChildOptions& options);

}  // namespace selftest
