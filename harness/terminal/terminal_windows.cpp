/*
 * Answers the terminal search with the Windows console, and takes USERPROFILE as home only when
 * HOME is unset.
 */
#include "harness/terminal/platform_terminal.h"
#include "harness/terminal/windows_console.h"

namespace harness {

std::unique_ptr<Terminal> find_platform_terminal() { return find_windows_console(); }

std::optional<std::string> home_directory(const EnvironmentReader& environment) {
  auto home = environment("HOME");
  if (!home) home = environment("USERPROFILE");
  return home;
}

}  // namespace harness
