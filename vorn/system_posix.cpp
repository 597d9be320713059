/*
 * Passes the command line and the environment through with their bytes unchanged.
 */
#include <csignal>
#include <cstdlib>
#include <string>

#include "vorn/system.h"

namespace vorn {

std::vector<std::string> start_process(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environment_variable(std::string_view name) {
  // `getenv` needs a terminating NUL, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace vorn
