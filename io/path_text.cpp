/*
 * Copies code units one for one between char and char8_t strings, leaving conversion to
 * std::filesystem::path.
 */
#include "io/path_text.h"

namespace io {

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace io
