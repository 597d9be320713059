// Where the CLI under test lives.
//
// The build fixes the absolute path of the CLI's executable as a constant text of the program;
// nothing reads it at run time. The definition is compiled into each program rather than into
// the driver library, so that two programs built from the same sources can point at two CLIs.
#pragma once

#include <filesystem>
#include <string_view>

namespace driver {

// The constant text the build supplied, unchanged.
std::string_view cli_path_text();

// That text as a path, made afresh on every call.
std::filesystem::path cli_path();

}  // namespace driver
