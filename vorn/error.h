// The one exception type of vorn: a failure whose message is ready to be shown to the user after
// "vorn: ". Every layer throws it with the context a user needs (which file, which step, and the
// system's or SQLite's own reason); the subcommands decide how a failure ends the run.
#pragma once

#include <stdexcept>
#include <string>

namespace vorn {

struct VornError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "WHAT: <strerror(error_number)>", for failures of system calls.
[[noreturn]] void throw_system_error(const std::string& what, int error_number);

}  // namespace vorn
