/*
 * Makes any bytes fit for an XML document in two steps: xml_characters decodes them and replaces
 * what XML cannot hold, then escaped turns markup characters into references. Attributes and
 * content share that second step and differ only in quotes, tabs and line feeds.
 */
#include "harness/xml_text.h"

#include "harness/utf8.h"

namespace harness {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

std::string escaped(std::string_view bytes, bool attribute) {
  std::string text;
  // Going byte by byte is enough, since no byte of a multi-byte UTF-8 character equals an ASCII
  // one.
  for (char character : xml_characters(bytes)) {
    switch (character) {
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '"':
        text += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        text += attribute ? "&#x9;" : "\t";
        break;
      case '\n':
        text += attribute ? "&#xA;" : "\n";
        break;
      // Escaped in content too, because an XML parser turns a literal carriage return into a line
      // feed.
      case '\r':
        text += "&#xD;";
        break;
      default:
        text += character;
    }
  }
  return text;
}

}  // namespace

std::string xml_characters(std::string_view bytes) {
  std::string text = decode_utf8_lossy(bytes);
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      kept += replacement_character;
    } else if (text.compare(i, 3, "\xEF\xBF\xBE") == 0 || text.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      kept += replacement_character;
      // With the loop's own increment this passes all three bytes of U+FFFE or U+FFFF.
      i += 2;
    } else {
      kept += text[i];
    }
  }
  return kept;
}

std::string xml_attribute(std::string_view bytes) { return escaped(bytes, true); }

std::string xml_content(std::string_view bytes) { return escaped(bytes, false); }

}  // namespace harness
