// Runs a built program the way a user's shell would, but with everything under the test's
// control: the whole environment is given (nothing is inherited), every signal starts at its
// default, standard input is /dev/null and both outputs are captured.
//
// `close_stdout_after` closes the program's standard output once that many bytes have been read
// from it, as `program | head -c N` would; the rest of the run continues with a reader-less pipe.
// `ignore_child_exits` starts the program with SIGCHLD ignored, so its children are reaped by the
// system and every wait for them fails.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace blackbox {

struct ChildOptions {
  std::vector<std::string> arguments;
  // Entries "NAME=VALUE": the program's whole environment.
  std::vector<std::string> environment;
  std::string working_directory;
  std::optional<std::size_t> close_stdout_after;
  bool ignore_child_exits = false;
};

struct ChildResult {
  pid_t pid = -1;
  // The exit status, or -1 when the program was ended by a signal.
  int exit_status = -1;
  // The signal that ended the program, 0 when it exited.
  int signal = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Fails the calling test (and returns an empty result) when the program cannot be run.
ChildResult run_child(const std::string& program, const ChildOptions& options);

}  // namespace blackbox
