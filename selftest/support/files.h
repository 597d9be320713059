// Whole-file reads and writes for setting up a test and looking at what a run left behind. Bytes
// go in and come out unchanged; failures throw std::runtime_error naming the path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "io/path_text.h"

namespace selftest {

// The whole content; a file that cannot be opened throws.
std::string read_file(const std::filesystem::path& path);

// The whole content, or nothing for a file that cannot be opened (missing, or not permitted).
std::optional<std::string> read_file_if_readable(const std::filesystem::path& path);

// Creates the missing parent directories, then replaces the whole content with `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Paths and UTF-8 text, as the program converts them.
using io::path_from_utf8;
using io::utf8_text;

}  // namespace selftest
