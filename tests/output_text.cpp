/*
 * Decides whether text is blank by decoding UTF-8 from the front and stopping at the first
 * character that isn't white space.
 */
#include "tests/output_text.h"

#include "harness/utf8.h"

namespace hook_chain {
namespace {

bool is_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A count; zero-width space U+200B does not.
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

}  // namespace

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    harness::Utf8Character character = harness::decode_utf8_character(text);
    // A character without a code point makes the text non-blank, and is tested before the
    // dereference.
    if (!character.code_point || !is_white_space(*character.code_point)) return false;
    text.remove_prefix(character.length);
  }
  // Empty text skips the loop and is blank.
  return true;
}

}  // namespace hook_chain
