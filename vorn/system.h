// What vorn takes from the operating system besides files: its command line and its environment,
// both as UTF-8 text (on Windows they are read in UTF-16, never through the ANSI code page).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Readies the process for its run and returns its arguments, the program's own name first. On
// POSIX a reader of an output that went away must show up as a failed write, not as SIGPIPE. On
// Windows the arguments are split from the command line's own UTF-16 text, since the C runtime
// has put `argv` through the ANSI code page.
std::vector<std::string> start_process(int argc, char** argv);

// The value of the variable; nothing when it is unset or empty, which vorn takes alike.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace vorn
