/*
 * Decodes UTF-8 one character at a time and builds the lossy conversion, the validity test and the
 * blank test on that decoder. Each loop drops from the front of its view the length the decoder
 * reports; this is at least 1 for non-empty input, valid or not, so the loops end. The conversion
 * and the validity test first pass over runs of ASCII whole.
 */
#include "harness/utf8.h"

namespace harness {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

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
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

// The bytes before the first that is not ASCII: most of any text, taken whole.
std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t length = 0;
  while (length < bytes.size() && static_cast<unsigned char>(bytes[length]) < 0x80) ++length;
  return length;
}

}  // namespace

Utf8Character decode_utf8_character(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t needed;
  // Bounds for the first continuation byte only; later ones may be anything from 0x80 to 0xBF.
  // After 0xE0 and 0xF0 the raised lower bound rejects overlong forms, after 0xED the lowered
  // upper bound rejects surrogates, and after 0xF4 it rejects code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  char32_t code_point;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // What lands here is a stray continuation byte (0x80 to 0xBF), 0xC0 or 0xC1, which could only
    // begin overlong forms, or 0xF5 and above.
    return {std::nullopt, 1};
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    // At this point k bytes have been accepted, and that is the length of the invalid part. E2 82
    // at the end of input gives 2, while E2 41 gives 1 and leaves the 41 to be decoded as its own
    // character.
    if (k >= bytes.size()) return {std::nullopt, k};
    unsigned char next = byte(k);
    unsigned char lower = k == 1 ? low : 0x80;
    unsigned char upper = k == 1 ? high : 0xBF;
    if (next < lower || next > upper) return {std::nullopt, k};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  return {code_point, needed + 1};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: one invalid byte grows to the three bytes of the replacement.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t ascii = ascii_prefix(bytes);
    out.append(bytes.substr(0, ascii));
    bytes.remove_prefix(ascii);
    if (bytes.empty()) break;
    Utf8Character character = decode_utf8_character(bytes);
    if (character.code_point) {
      out.append(bytes.substr(0, character.length));
    } else {
      out.append(replacement_character);
    }
    bytes.remove_prefix(character.length);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    bytes.remove_prefix(ascii_prefix(bytes));
    if (bytes.empty()) break;
    Utf8Character character = decode_utf8_character(bytes);
    if (!character.code_point) return false;
    bytes.remove_prefix(character.length);
  }
  return true;
}

bool acts_on_terminal(char32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x061C ||
         code_point == 0x200E || code_point == 0x200F ||
         (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    Utf8Character character = decode_utf8_character(text);
    if (!character.code_point || !is_white_space(*character.code_point)) return false;
    text.remove_prefix(character.length);
  }
  return true;
}

}  // namespace harness
