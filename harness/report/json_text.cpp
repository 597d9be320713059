/*
 * Makes text fit for the inside of a JSON string; the caller adds the surrounding quotation marks.
 */
#include "harness/report/json_text.h"

namespace harness {

std::string json_escape(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (char character : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
    // below, so the comparison needs the unsigned value.
    auto byte = static_cast<unsigned char>(character);
    switch (byte) {
      case '"':
        escaped += "\\\"";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      case '\b':
        escaped += "\\b";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\f':
        escaped += "\\f";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          escaped += "\\u00";
          escaped += hex_digits[byte >> 4];
          escaped += hex_digits[byte & 0x0F];
        } else {
          escaped += character;
        }
    }
  }
  return escaped;
}

}  // namespace harness
