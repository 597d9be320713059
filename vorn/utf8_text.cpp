/*
 * Splits UTF-8 text into steps and searches those steps for characters that can disturb a display.
 * Both searches start at byte 0 and advance by the length next_utf8_step returns; as that is at
 * least 1 and never runs past the end, they finish and stay inside the text. Empty text gives
 * false. No state is kept between calls.
 */
#include "vorn/utf8_text.h"

namespace vorn {

Utf8Step next_utf8_step(std::string_view text, std::size_t position) {
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte_at(position);
  if (lead < 0x80) return {1, true};
  // The length of the sequence a lead byte starts, and the range its second byte must fall in;
  // the narrower ranges exclude overlong forms, surrogates and code points past U+10FFFF.
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 9F BF would spell U+07FF, which fits in two bytes as DF BF, so after E0 the second byte
    // starts at A0.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // Bytes 80 to BF only continue a sequence, C0 and C1 could start only overlong forms, and F5
    // to FF would pass U+10FFFF.
    return {1, false};
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    if (position + offset >= text.size()) return {offset, false};
    const unsigned char byte = byte_at(position + offset);
    const unsigned char low = offset == 1 ? second_low : 0x80;
    const unsigned char high = offset == 1 ? second_high : 0xBF;
    // `offset` equals the bytes that fitted so far: E2 28 gives length 1, and 28 is then read as
    // "(".
    if (byte < low || byte > high) return {offset, false};
  }
  return {length, true};
}

bool contains_control_character(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    const Utf8Step step = next_utf8_step(text, position);
    const auto lead = static_cast<unsigned char>(text[position]);
    // A stray byte such as 85 is not U+0085, so malformed steps are passed over.
    if (step.well_formed) {
      if (lead < 0x20 || lead == 0x7F) return true;
      // U+0080 to U+009F are encoded as C2 80 to C2 9F.
      if (lead == 0xC2 && static_cast<unsigned char>(text[position + 1]) < 0xA0) return true;
    }
    position += step.length;
  }
  return false;
}

char32_t bidirectional_control(std::string_view character) {
  const auto byte = [&character](std::size_t index) {
    return static_cast<unsigned char>(character[index]);
  };
  if (character == "\xD8\x9C") return U'\u061C';
  // The size test must come first, since it keeps the byte reads in range.
  if (character.size() != 3 || byte(0) != 0xE2) return 0;
  // Lead E2 contributes 0x2000; E2 80 AE gives 0x2000 + 0 + 0x2E = U+202E.
  const char32_t code_point = 0x2000 + ((byte(1) & 0x3F) << 6) + (byte(2) & 0x3F);
  if (code_point == 0x200E || code_point == 0x200F ||
      (code_point >= 0x202A && code_point <= 0x202E) ||
      (code_point >= 0x2066 && code_point <= 0x2069)) {
    return code_point;
  }
  return 0;
}

bool contains_bidirectional_control(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    const Utf8Step step = next_utf8_step(text, position);
    if (step.well_formed && step.length > 1 &&
        bidirectional_control(text.substr(position, step.length)) != 0) {
      return true;
    }
    position += step.length;
  }
  return false;
}

}  // namespace vorn
