/*
 * Prepares values for JSON output: text is escaped for use inside a string, and durations become
 * plain decimal seconds. The two functions are independent and keep no state.
 */
#include "harness/json_text.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace harness {

// The surrounding quotes are left to the caller. Bytes from 0x80 up pass through unchanged, so
// UTF-8 sequences stay intact.
std::string json_escape(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (char character : text) {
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

std::string json_duration(std::chrono::nanoseconds duration) {
  double seconds = static_cast<double>(duration.count()) / 1e9;
  // A nanosecond count gives at most a sign, ten integer digits, a point and nine decimals.
  std::array<char, 32> buffer;
  // Without a precision argument, to_chars picks the shortest digits that read back as the same
  // double: 1500000000 ns gives "1.5".
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                    std::chars_format::fixed);
  if (error != std::errc()) throw std::logic_error("duration does not fit its text buffer");
  return std::string(buffer.data(), end);
}

}  // namespace harness
