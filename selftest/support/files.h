// Whole-file reads and writes for setting up a test and looking at what a run left behind. Bytes
// go in and come out unchanged; failures throw std::runtime_error naming the path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace selftest {

// The whole content; a file that cannot be opened throws.
std::string read_file(const std::filesystem::path& path);

// The whole content, or nothing for a file that cannot be opened (missing, or not permitted).
std::optional<std::string> read_file_if_readable(const std::filesystem::path& path);

// Creates the missing parent directories, then replaces the whole content with `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Paths and UTF-8 text. A path made from a plain std::string, and path::string(), take the ANSI
// code page on Windows; these go through char8_t, which is UTF-8 everywhere.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_text(const std::filesystem::path& path);

}  // namespace selftest
