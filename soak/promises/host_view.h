// What the assistant host reads of a hook's standard output, and whether a message's body is
// in it unharmed.
//
// The host reads the output as text; when the whole output is one JSON value it reads the strings
// in it, decoded, so a `\u00e9` or a `\n` there stands for its character. A body is shown intact
// when it appears whole in one of those texts, allowing two changes only: a markup character
// (& < > " ') written as a character entity (named, decimal or hexadecimal), and an invalid UTF-8
// sequence written as U+FFFD (a run of such sequences may become any number of U+FFFD, since
// decoders disagree on how many a broken sequence is worth). Anything else (a character dropped,
// replaced, added, a line end changed, blanks trimmed) is an alteration.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace soak {

// Where a body shown altered first differs from the body sent, as text around that character on
// each side, unescaped: what comes before it, and what comes from it on (empty when the text ends
// there), each cut to a few dozen characters.
struct Alteration {
  struct Side {
    std::string before;
    std::string from;
    // Text was left out before `before`, or after `from`.
    bool cut_before = false;
    bool cut_after = false;
  };
  Side expected;
  Side shown;
};

// A character reference at the start of `text`: one of the five named ones (&amp; and the like)
// or a numeric one, with the code point it stands for and its length.
struct CharacterReference {
  char32_t code = 0;
  std::size_t length = 0;
};
std::optional<CharacterReference> character_reference(std::string_view text);

// `bytes` as the host reads them: valid UTF-8, with each run of U+FFFD written once (how many a
// broken sequence is worth is the decoder's choice, not the CLI's fault).
std::string host_text(std::string_view bytes);

// The text with every character a terminal would act on or hide written as an escape, and quotes
// and backslashes escaped.
std::string visible_text(std::string_view text);

// Where `shown` first differs from `expected` around the one `token` both hold, byte for byte.
Alteration exact_alteration(std::string_view expected, std::string_view shown,
                            std::string_view token);

// The two sides one above the other, quoted with every character a terminal would act on or hide
// escaped, each with a caret under the difference; no line end after.
std::string alteration_text(const Alteration& alteration);

class HostView {
 public:
  // `output` is the hook's standard output, already decoded as UTF-8 with U+FFFD for each
  // invalid sequence.
  explicit HostView(std::string output);

  // True when the whole output, blanks around it aside, is one JSON value.
  bool is_json() const { return is_json_; }

  // What the host reads: the strings when the output is JSON, the output otherwise.
  std::vector<std::string_view> texts() const;

  // The message numbers of every token the host reads, repeats included: in the JSON strings
  // when the output is JSON, in the text otherwise.
  std::vector<std::size_t> tokens() const;

  // Nothing when `body` (raw bytes, as sent) is shown intact; otherwise the expected and the shown
  // text around the first character that differs, for the copy of `token` that comes closest to
  // the body.
  std::optional<Alteration> alteration(std::string_view body, std::string_view token) const;

 private:
  std::string output_;
  bool is_json_ = false;
  // The JSON strings when the output is JSON; the output is searched for bodies in any case.
  std::vector<std::string> strings_;
};

}  // namespace soak
