// Texts that tests build in bulk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace selftest {

// `text`, `times` times over.
inline std::string repeated(std::string_view text, std::size_t times) {
  std::string joined;
  joined.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) joined += text;
  return joined;
}

// A sender or a body as vorn writes it into its XML: the five characters XML gives a meaning,
// as their entities; the rest as it is.
inline std::string escaped_for_xml(std::string_view text) {
  std::string escaped;
  for (char character : text) {
    switch (character) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += character;
    }
  }
  return escaped;
}

}  // namespace selftest
