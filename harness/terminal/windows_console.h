// The Windows console as the terminal of standard output, used when no terminal description is
// found. Colour there is a text attribute of the console, not bytes in the output: the
// attributes at start are remembered, a colour replaces their foreground part, and reset puts
// them back. Exists only on Windows.
#pragma once

#include <memory>

#include "harness/terminal/terminal.h"

namespace harness {

// Null when standard output is not a console (redirected to a file or a pipe).
std::unique_ptr<Terminal> find_windows_console();

}  // namespace harness
