// hook_soak's own failure: the home, the spool, starting the CLI, writing a file of its own. What
// the CLI does is never such a failure; hook_soak ends with status 101 and the message.
#pragma once

#include <stdexcept>

namespace soak {

// The message says what failed and why.
class SoakError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace soak
