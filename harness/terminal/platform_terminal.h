// What the terminal search asks of the platform; the answers live in terminal_posix.cpp (or its
// Windows counterpart), chosen by the build.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "harness/cli/environment.h"
#include "harness/terminal/terminal.h"

namespace harness {

// The terminal object to use when no terminfo description is found: the Windows console of
// standard output, or null where the platform has no such thing.
std::unique_ptr<Terminal> find_platform_terminal();

// The user's home directory, where a private terminfo database may live.
std::optional<std::string> home_directory(const EnvironmentReader& environment);

}  // namespace harness
