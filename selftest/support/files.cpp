/*
 * Reads and writes whole files through binary streams; the throwing read is the optional one with
 * a missing result turned into an exception.
 */
#include "selftest/support/files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace selftest {

std::string read_file(const std::filesystem::path& path) {
  std::optional<std::string> content = read_file_if_readable(path);
  if (!content) throw std::runtime_error("cannot read " + utf8_text(path));
  return std::move(*content);
}

std::optional<std::string> read_file_if_readable(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush pushes out what the stream still buffers, so a failed open, write or flush ends here
  // as an exception; the destructor would drop the error silently.
  if (!file.flush()) throw std::runtime_error("cannot write " + utf8_text(path));
}

}  // namespace selftest
