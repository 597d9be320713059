/*
 * Answers the terminal search where no platform terminal exists: null, and HOME alone for home.
 */
#include "harness/terminal/platform_terminal.h"

namespace harness {

std::unique_ptr<Terminal> find_platform_terminal() { return nullptr; }

std::optional<std::string> home_directory(const EnvironmentReader& environment) {
  return environment("HOME");
}

}  // namespace harness
