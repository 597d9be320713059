// The project's version, the one its CMake project, its package and its installed programs carry
// (hook_soak --version, the first line of hook_chain's trace).
#pragma once

#include <string_view>

namespace hook_chain {

// "MAJOR.MINOR.PATCH", as project() in CMakeLists.txt gives it.
std::string_view version();

}  // namespace hook_chain
