// Paths and the UTF-8 text vorn keeps everything in. A path made from a plain std::string, and
// path::string(), take the ANSI code page on Windows and garble every character outside it;
// char8_t text means UTF-8 on every platform, so these two conversions are the only ones vorn
// uses. On POSIX both keep the bytes as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

std::filesystem::path path_from_utf8(std::string_view text);

// Throws when the path is not valid Unicode (a Windows name with an unpaired surrogate).
std::string utf8_text(const std::filesystem::path& path);

}  // namespace vorn
