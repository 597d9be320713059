// The file operations vorn needs, on POSIX descriptors so that nothing is inherited by other
// processes (O_CLOEXEC) and every failure carries the path and the system's reason. All of them
// throw VornError on failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// Everything readable from the descriptor until its end; interrupted reads are retried.
std::string read_all(int descriptor, std::string_view what);

// Writes every byte, retrying partial and interrupted writes.
void write_all(int descriptor, std::string_view bytes, std::string_view what);

// The whole content of a regular file.
std::string read_file(const std::filesystem::path& path);

bool path_exists(const std::filesystem::path& path);
bool directory_exists(const std::filesystem::path& path);

// Creates the file if it is missing; an existing marker is left as it is.
void create_marker(const std::filesystem::path& path);

// Removes the file; a marker that is already gone is not an error.
void remove_marker(const std::filesystem::path& path);

// Replaces the file so that a concurrent reader sees either the old or the new content, never a
// part: the text goes to a temporary file in the same directory, which is then renamed over it.
void replace_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace vorn
