// Paths as UTF-8 text and back, the same on every platform.
//
// Inside the program text is UTF-8. A path made from a plain std::string, and path::string(),
// use the system's code page on Windows; these go through char8_t, which is UTF-8 everywhere.
// Bytes that are not UTF-8 pass through unchanged on POSIX, as the file system holds them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace io {

std::string utf8_text(const std::filesystem::path& path);

std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace io
