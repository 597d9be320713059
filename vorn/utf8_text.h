// Walking UTF-8 text one character at a time, the way a strict decoder reads it: a character is
// a well-formed sequence (no overlong forms, no surrogates, nothing above U+10FFFF), and what is
// not is dropped as the shortest run of bytes that cannot begin a character: a byte that no
// character starts with, or a lead byte with the continuation bytes that fitted it before the
// first one that did not. The byte that broke a sequence starts the next step.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorn {

struct Utf8Step {
  // Bytes taken by this step, at least 1.
  std::size_t length;
  // False when those bytes are not a character.
  bool well_formed;
};

// The step at `position`, which must be inside `text`.
Utf8Step next_utf8_step(std::string_view text, std::size_t position);

// Whether the text holds a control character, which a terminal or a reader of the decoded text
// may obey: C0 (below U+0020), DEL or C1 (U+0080 to U+009F).
bool contains_control_character(std::string_view text);

// Whether the text holds a bidirectional formatting character (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), with which a name can reverse or reorder the text shown after it.
bool contains_bidirectional_control(std::string_view text);

// The code point of `character`, one well-formed step of next_utf8_step, when it is one of those
// bidirectional controls; 0 when it is not.
char32_t bidirectional_control(std::string_view character);

}  // namespace vorn
