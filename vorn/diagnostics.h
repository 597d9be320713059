// Messages for the user on standard error, each one line starting with "vorn: ". Writing them
// never fails the run: a closed standard error must not turn a hook into a failure.
#pragma once

#include <string_view>

namespace vorn {

void print_diagnostic(std::string_view message);

}  // namespace vorn
