/*
 * Turns bytes into printable text one UTF-8 character at a time, each copied, written as a code
 * point or escaped byte by byte; both public functions share this loop and differ only over
 * quotation marks and backslashes.
 */
#include "driver/escaped_bytes.h"

#include <cstdio>

#include "harness/utf8.h"

namespace driver {

namespace {

std::string escaped_with(std::string_view bytes, bool quotes_too) {
  std::string text;
  while (!bytes.empty()) {
    harness::Utf8Character character = harness::decode_utf8_character(bytes);
    std::string_view sequence = bytes.substr(0, character.length);
    // Progress rests on the decoder giving a length of at least 1, for invalid bytes too; a 0
    // would loop forever.
    bytes.remove_prefix(character.length);
    // An invalid sequence and a real NUL both give 0 here, so the tests below also check that a
    // code point exists.
    char32_t code_point = character.code_point.value_or(0);
    if (character.code_point && harness::acts_on_terminal(code_point)) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(code_point));
      text += escape;
      continue;
    }
    bool plain = code_point != '"' && code_point != '\\';
    if (character.code_point && code_point >= 0x20 && code_point != 0x7F &&
        (plain || !quotes_too)) {
      text += sequence;
      continue;
    }
    // Unsigned, so that byte 0xFF prints as \xff and is not sign-extended to \xffffffff.
    for (unsigned char byte : sequence) {
      switch (byte) {
        case '"':
          text += "\\\"";
          break;
        case '\\':
          text += "\\\\";
          break;
        case '\n':
          text += "\\n";
          break;
        case '\r':
          text += "\\r";
          break;
        case '\t':
          text += "\\t";
          break;
        default: {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          text += hex;
        }
      }
    }
  }
  return text;
}

}  // namespace

std::string escaped(std::string_view bytes) { return escaped_with(bytes, true); }

std::string escaped_name(std::string_view bytes) { return escaped_with(bytes, false); }

}  // namespace driver
