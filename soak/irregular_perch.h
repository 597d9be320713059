// A foreign perch whose info.json is not a regular file, as a machine may hold one (a FIFO left by
// a tool, a device): a CLI that opens it as a file waits for ever, at every prompt of the host.
// On POSIX its info.json is a FIFO; Windows has no such file in a folder, and adds nothing.
#pragma once

#include <filesystem>

namespace soak {

void add_irregular_foreign_perch(const std::filesystem::path& registry);

}  // namespace soak
