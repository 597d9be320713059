// UTF-8 for the checker side: the harness, the driver and the program's own checks.
//
// One decoder reads one character at a time; the lossy text, the validity test, the blank test
// and every other reader of UTF-8 in the checker are built on it, so they agree on what is valid.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace harness {

struct Utf8Character {
  // Absent when the bytes start no valid sequence.
  std::optional<char32_t> code_point;
  // The length of the valid sequence, or of the maximal invalid subpart (at least 1); 0 only
  // for empty input.
  std::size_t length = 0;
};

// Decodes the character at the start of `bytes`. Overlong forms, surrogates and code points
// above U+10FFFF are invalid.
Utf8Character decode_utf8_character(std::string_view bytes);

// Decodes bytes as UTF-8 with every invalid sequence replaced by U+FFFD, one replacement per
// maximal invalid subpart (the substitution practice the Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// True when every character of the UTF-8 text has the Unicode White_Space property (also for
// the empty text). Invalid bytes are not white space. The one judge of "prints nothing or blanks
// only", for hook_chain's cases and hook_soak's model alike.
bool is_blank(std::string_view text);

// True for the characters beyond C0 and DEL that a terminal obeys or that turn the text around
// them: the C1 controls (U+0080 to U+009F, among them a one-character CSI) and the bidirectional
// controls: the marks (U+061C, U+200E, U+200F), embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069). Whoever shows a CLI's
// text escapes them.
bool acts_on_terminal(char32_t code_point);

}  // namespace harness
