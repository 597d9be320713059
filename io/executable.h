// Whether a path names a program that can be started, checked before a run rather than learned
// from a failed start in the middle of one.
//
// `executable_file_refusal` returns why the path cannot be started as a program ("does not
// exist", "is a directory", "is not a regular file", "is not executable"), or nothing when it
// can. On POSIX a regular file must carry an execute permission this process holds; Windows
// starts any regular file the loader accepts, so there a regular file is enough.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace io {

std::optional<std::string> executable_file_refusal(const std::filesystem::path& path);

// The platform's half: may this process execute the regular file at `path`.
bool may_execute(const std::filesystem::path& path);

}  // namespace io
