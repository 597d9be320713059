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
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    if (position + offset >= text.size()) return {offset, false};
    const unsigned char byte = byte_at(position + offset);
    const unsigned char low = offset == 1 ? second_low : 0x80;
    const unsigned char high = offset == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) return {offset, false};
  }
  return {length, true};
}

}  // namespace vorn
