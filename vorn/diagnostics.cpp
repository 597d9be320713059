#include "vorn/diagnostics.h"

#include <string>

#include "vorn/error.h"
#include "vorn/files.h"
#include "vorn/utf8_text.h"

namespace vorn {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex_byte(std::string& text, unsigned char byte) {
  text += hex_digits[byte >> 4];
  text += hex_digits[byte & 0xF];
}

// What follows the closing quote of a text that was cut at `position`; nothing when it was not.
std::string cut_note(std::string_view text, std::size_t position) {
  // A last character may cross the limit: 301 bytes ending in a two-byte character at 299 are
  // shown whole, without a note.
  if (position >= text.size()) return {};
  return " (" + std::to_string(text.size() - position) + " more bytes cut)";
}

}  // namespace

void print_diagnostic(std::string_view message) {
  std::string line = "vorn: ";
  line += message;
  line += '\n';
  try {
    write_standard_error(line);
  } catch (const VornError&) {
    // Nowhere left to report to.
  }
}

std::string quoted_for_message(std::string_view text) {
  std::string result = "\"";
  std::size_t position = 0;
  while (position < text.size() && position < quoted_text_limit) {
    const Utf8Step step = next_utf8_step(text, position);
    const auto byte = static_cast<unsigned char>(text[position]);
    if (!step.well_formed) {
      for (std::size_t offset = 0; offset < step.length; ++offset) {
        result += "\\x";
        append_hex_byte(result, static_cast<unsigned char>(text[position + offset]));
      }
    } else if (step.length == 2 && byte == 0xC2 &&
               static_cast<unsigned char>(text[position + 1]) < 0xA0) {
      // U+0080 to U+009F: the C1 controls, which some terminals obey.
      result += "\\u{";
      append_hex_byte(result, static_cast<unsigned char>(text[position + 1]));
      result += '}';
    } else if (const char32_t bidirectional =
                   step.length > 1 ? bidirectional_control(text.substr(position, step.length)) : 0;
               bidirectional != 0) {
      // A bidirectional control would reorder what the terminal shows after it.
      result += "\\u{";
      std::string digits;
      for (char32_t rest = bidirectional; rest != 0; rest >>= 4)
        digits.insert(0, 1, hex_digits[rest & 0xF]);
      result += digits;
      result += '}';
    } else if (byte == '"' || byte == '\\') {
      result += '\\';
      result += static_cast<char>(byte);
    } else if (byte == '\n') {
      result += "\\n";
    } else if (byte == '\r') {
      result += "\\r";
    } else if (byte == '\t') {
      result += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      result += "\\x";
      append_hex_byte(result, byte);
    } else {
      result.append(text.substr(position, step.length));
    }
    position += step.length;
  }
  result += '"';
  return result + cut_note(text, position);
}

std::string quoted_as_typed(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && position < quoted_text_limit) {
    position += next_utf8_step(text, position).length;
  }
  // Appended piece by piece: GCC 12 at -O3 warns of an overlapping copy (-Wrestrict) in a
  // literal added before a fresh string, though nothing overlaps.
  std::string quoted = "\"";
  quoted += text.substr(0, position);
  quoted += '"';
  quoted += cut_note(text, position);
  return quoted;
}

}  // namespace vorn
