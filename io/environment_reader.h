// How code that consults environment variables is handed them: as a function that looks a name
// up, so that a program passes its own environment and a test a table of its own.
//
// The harness reads its variables through it and the driver the program's; what counts as unset
// is the reader's to say (the harness's reader of the process environment, harness.h, also counts
// a value that is not valid UTF-8 as unset).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace io {

// The value of the variable `name`; nothing when it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

}  // namespace io
