// The one exception type of vorn: a failure whose message is ready to be shown to the user after
// "vorn: ". Every layer throws it with the context a user needs (which file, which step, and the
// system's or SQLite's own reason); the subcommands decide how a failure ends the run.
#pragma once

#include <stdexcept>

namespace vorn {

struct VornError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vorn
