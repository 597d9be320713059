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

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + utf8_text(path));
}

}  // namespace selftest
