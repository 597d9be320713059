/*
 * Turns a run's raw output into the text its reader would see, and finds where a message body in
 * it differs from the one expected. HostView does its decoding once, in the constructor: invalid
 * UTF-8 is replaced, and if the result parses as JSON its strings are gathered; the other methods
 * only read that state. To compare a body, the token is the anchor: the text is matched outwards
 * from it, backwards and forwards, and markup characters may stand as entities. The place of the
 * difference is cut into two sides with some context, which alteration_text prints with carets.
 * exact_alteration builds the same sides from a plain byte comparison.
 */
#include "soak/promises/host_view.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "harness/utf8.h"
#include "soak/plan/plan.h"

namespace soak {
namespace {

// U+FFFD in UTF-8, the character that stands for undecodable bytes.
constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::string_view markup = "&<>\"'";
// "&#x00027;" and the like: no entity for a markup character is longer.
constexpr std::size_t longest_entity = 10;
// Characters of context shown before and after the first difference.
constexpr std::size_t context_before = 24;
constexpr std::size_t context_after = 40;

}  // namespace

// Reads only a reference at the very start of `text`; the returned length counts the "&" and the
// ";", so a caller can step over it. Anything else, such as an unknown name or a missing
// semicolon, gives nullopt.
std::optional<CharacterReference> character_reference(std::string_view text) {
  if (!text.starts_with('&')) return std::nullopt;
  std::size_t semicolon = text.find(';');
  // "&#x10FFFF;" and "&#1114111;" are the longest any character needs.
  if (semicolon == std::string_view::npos || semicolon > 9) return std::nullopt;
  std::string_view name = text.substr(1, semicolon - 1);
  static constexpr std::array<std::pair<std::string_view, char>, 5> named{
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
  for (const auto& [entity, character] : named) {
    if (name == entity) return CharacterReference{static_cast<char32_t>(character), semicolon + 1};
  }
  if (!name.starts_with('#')) return std::nullopt;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits.starts_with('x') || digits.starts_with('X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // The semicolon limit leaves at most six hex or seven decimal digits, so the value cannot
  // overflow 32 bits. "&#x27;" gives 2 * 16 + 7 = 39, the apostrophe, with length 6.
  char32_t value = 0;
  for (char digit : digits) {
    unsigned number = 0;
    if (digit >= '0' && digit <= '9') {
      number = static_cast<unsigned>(digit - '0');
    } else if (base == 16 && digit >= 'a' && digit <= 'f') {
      number = static_cast<unsigned>(digit - 'a' + 10);
    } else if (base == 16 && digit >= 'A' && digit <= 'F') {
      number = static_cast<unsigned>(digit - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + number;
  }
  return CharacterReference{value, semicolon + 1};
}

// A run of replacement characters becomes a single one, because decoders differ in how many they
// write for the same bad bytes. Both sides of a comparison must go through here, or equal texts
// could seem to differ.
std::string host_text(std::string_view bytes) {
  std::string text = harness::decode_utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    if (rest.starts_with(replacement)) {
      out += replacement;
      while (rest.starts_with(replacement)) rest.remove_prefix(replacement.size());
      continue;
    }
    out += rest.front();
    rest.remove_prefix(1);
  }
  return out;
}

namespace {

// Keys are gathered as well as values, each key before what it holds, so text shown in a key is
// found too. Numbers, booleans and null add nothing.
void collect_strings(const nlohmann::json& value, std::vector<std::string>& strings) {
  if (value.is_string()) {
    strings.push_back(value.get<std::string>());
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      strings.push_back(key);
      collect_strings(member, strings);
    }
  } else if (value.is_array()) {
    for (const nlohmann::json& element : value) collect_strings(element, strings);
  }
}

// The markup character that an entity at the start of `text` stands for, and its length.
std::optional<std::pair<char, std::size_t>> entity_at(std::string_view text) {
  // The 0x80 test must come before the cast to char: "&#x126;" would otherwise be cut to 0x26 and
  // pass for "&". A reference to a character outside `markup` is refused, so it matches only as
  // the plain bytes it is written in.
  std::optional<CharacterReference> reference = character_reference(text);
  if (!reference || reference->length > longest_entity || reference->code >= 0x80 ||
      markup.find(static_cast<char>(reference->code)) == std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair(static_cast<char>(reference->code), reference->length);
}

bool is_markup(char byte) { return markup.find(byte) != std::string_view::npos; }

// Keeps each position once, so that readings which meet again are followed as one and the frontier
// does not fill with repeats.
void add(std::vector<std::size_t>& positions, std::size_t position) {
  if (std::find(positions.begin(), positions.end(), position) == positions.end()) {
    positions.push_back(position);
  }
}

// How far `expected` matches `text`: all of it, or the count of bytes before the first that no
// way of reading the text matches, with the text's position there. Every way is followed at once
// (a "&" may be itself or start an entity), so nothing is tried twice.
struct Reach {
  std::size_t matched = 0;
  std::size_t position = 0;
};

// The frontier holds each text position that some reading has reached after the bytes matched so
// far. With "&b" expected and "&amp;b" shown, the "&" leads to 1 (itself) and 5 (the entity); "b"
// is found only at 5, which leaves 6.
Reach match_forward(std::string_view text, std::size_t start, std::string_view expected) {
  std::vector<std::size_t> frontier{start};
  std::vector<std::size_t> next;
  for (std::size_t index = 0; index < expected.size(); ++index) {
    // The common case, one way of reading and a plain byte, without touching the lists.
    if (frontier.size() == 1 && !is_markup(expected[index]) && frontier[0] < text.size() &&
        text[frontier[0]] == expected[index]) {
      ++frontier[0];
      continue;
    }
    next.clear();
    for (std::size_t position : frontier) {
      if (position < text.size() && text[position] == expected[index]) add(next, position + 1);
      if (!is_markup(expected[index])) continue;
      auto entity = entity_at(text.substr(std::min(position, text.size())));
      if (entity && entity->first == expected[index]) add(next, position + entity->second);
    }
    // No reading goes on: `index` bytes matched, and of the places where readings stopped the
    // earliest is reported.
    if (next.empty()) return {index, *std::min_element(frontier.begin(), frontier.end())};
    std::swap(frontier, next);
  }
  return {expected.size(), frontier.front()};
}

// The same from the end of `expected` backwards, ending at `end` in the text; `position` is
// where the match had reached, the first byte after the one that differs.
Reach match_backward(std::string_view text, std::size_t end, std::string_view expected) {
  std::vector<std::size_t> frontier{end};
  std::vector<std::size_t> next;
  for (std::size_t done = 0; done < expected.size(); ++done) {
    char wanted = expected[expected.size() - 1 - done];
    if (frontier.size() == 1 && !is_markup(wanted) && frontier[0] > 0 &&
        text[frontier[0] - 1] == wanted) {
      --frontier[0];
      continue;
    }
    next.clear();
    for (std::size_t position : frontier) {
      if (position > 0 && text[position - 1] == wanted) add(next, position - 1);
      if (!is_markup(wanted)) continue;
      // Going backwards, the start of an entity is unknown, so each length is tried. The entity
      // must fill the whole slice: in "&lt;ab" the slice of six bytes starts with an entity of
      // four, which does not end at `position` and is refused.
      for (std::size_t length = 3; length <= longest_entity && length <= position; ++length) {
        auto entity = entity_at(text.substr(position - length, length));
        if (entity && entity->first == wanted && entity->second == length) {
          add(next, position - length);
        }
      }
    }
    // The mirror of the forward case: of the places where readings stopped, the one nearest the
    // token is reported.
    if (next.empty()) return {done, *std::max_element(frontier.begin(), frontier.end())};
    std::swap(frontier, next);
  }
  return {expected.size(), frontier.front()};
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the byte that begins the character. An
// index at or past the end gives the end.
std::size_t character_start(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  while (index > 0 && index < text.size() &&
         (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) {
    --index;
  }
  return index;
}

}  // namespace

namespace {

// Unseen, they reorder what follows them, as the controls a terminal acts on do.
bool is_bidirectional_mark(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F;
}

}  // namespace

std::string visible_text(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    harness::Utf8Character character = harness::decode_utf8_character(text);
    char32_t code = character.code_point.value_or(0xFFFD);
    std::string_view bytes = text.substr(0, character.length);
    text.remove_prefix(character.length);
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x20 || code == 0x7F || harness::acts_on_terminal(code) ||
               is_bidirectional_mark(code)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(code));
      out += escaped;
    } else {
      out += bytes;
    }
  }
  return out;
}

namespace {

// Counts code points, by leaving out continuation bytes.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The start of the character `count` characters before `index`, or 0.
std::size_t back_by(std::string_view text, std::size_t index, std::size_t count) {
  while (index > 0 && count > 0) {
    index = character_start(text, index - 1);
    --count;
  }
  return index;
}

// Moves past `count` whole characters, or to the end of the text if it has fewer.
std::size_t forward_by(std::string_view text, std::size_t index, std::size_t count) {
  while (index < text.size() && count > 0) {
    ++index;
    while (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) {
      ++index;
    }
    --count;
  }
  return index;
}

// One side of the comparison: the text around `at`.
Alteration::Side side_around(std::string_view text, std::size_t at) {
  // A difference can fall inside a character: "é" (C3 A9) and "è" (C3 A8) differ in their second
  // byte only. Going back to its start keeps the character whole.
  at = character_start(text, at);
  std::size_t from = back_by(text, at, context_before);
  std::size_t to = forward_by(text, at, context_after);
  return {std::string(text.substr(from, at - from)), std::string(text.substr(at, to - at)),
          from > 0, to < text.size()};
}

// "label" and the side quoted and escaped, then a line with a caret under the difference.
std::string side_lines(std::string_view label, const Alteration::Side& side,
                       std::string_view caret) {
  std::string line =
      std::string(label) + "\"" + (side.cut_before ? "…" : "") + visible_text(side.before);
  // Counted after escaping, since an escape is wider than the character it replaces. With a label
  // of 12 characters, the quote and "ab" before the difference, the caret comes after 15 spaces.
  std::size_t column = characters(line);
  line += visible_text(side.from) + "\"" + (side.cut_after ? "…" : "");
  return line + "\n" + std::string(column, ' ') + std::string(caret);
}

}  // namespace

// The output is made valid UTF-8 first because the JSON parser rejects invalid bytes. Parsing runs
// with exceptions off, so output that is not JSON, empty output included, gives a discarded value
// and stays plain text.
HostView::HostView(std::string output) : output_(host_text(output)) {
  nlohmann::json value = nlohmann::json::parse(output_, nullptr, false);
  if (value.is_discarded()) return;
  is_json_ = true;
  collect_strings(value, strings_);
  // JSON escapes can spell out replacement characters that the first pass could not see, so each
  // string is collapsed again.
  for (std::string& text : strings_) text = host_text(text);
}

// The views point into this object and must not outlive it. JSON without strings, such as a bare
// number, gives an empty list.
std::vector<std::string_view> HostView::texts() const {
  if (!is_json_) return {output_};
  return {strings_.begin(), strings_.end()};
}

// Repeats are kept: a token found in two strings is listed twice, which lets a caller count how
// often a message was shown.
std::vector<std::size_t> HostView::tokens() const {
  if (!is_json_) return tokens_in(output_);
  std::vector<std::size_t> found;
  for (const std::string& text : strings_) {
    std::vector<std::size_t> more = tokens_in(text);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

// Returns nullopt when one occurrence of the token has the whole body around it, whatever the
// others look like, and also when the token is missing from the body or from the output. Otherwise
// it describes the occurrence with the most matching bytes.
std::optional<Alteration> HostView::alteration(std::string_view body,
                                               std::string_view token) const {
  std::string expected = host_text(body);
  std::size_t token_at = expected.find(token);
  if (token_at == std::string::npos) return std::nullopt;
  std::string_view before = std::string_view(expected).substr(0, token_at);
  std::string_view after = std::string_view(expected).substr(token_at + token.size());

  struct Closest {
    const std::string* text = nullptr;
    std::size_t matched = 0;
    std::size_t expected_at = 0;
    std::size_t shown_at = 0;
  } closest;
  // The host reads the strings of a JSON output: on a tie, the difference is shown in them.
  std::vector<const std::string*> texts;
  for (const std::string& text : strings_) texts.push_back(&text);
  texts.push_back(&output_);
  for (const std::string* text : texts) {
    for (std::size_t at = text->find(token); at != std::string::npos;
         at = text->find(token, at + 1)) {
      Reach back = match_backward(*text, at, before);
      Reach ahead = match_forward(*text, at + token.size(), after);
      if (back.matched == before.size() && ahead.matched == after.size()) return std::nullopt;
      std::size_t matched = back.matched + ahead.matched;
      // Only a strictly better match replaces the closest one, so on a tie the text searched first
      // stays.
      if (closest.text != nullptr && matched <= closest.matched) continue;
      closest = {text, matched, 0, 0};
      // A difference before the token is reported ahead of one after it. With "abc" expected and
      // "aXc" shown before the token, one byte matches, so expected_at is 3 - 1 - 1 = 1, the "b";
      // back.position is just past the "X", hence the 1 taken off.
      if (back.matched < before.size()) {
        closest.expected_at = before.size() - back.matched - 1;
        closest.shown_at = back.position > 0 ? back.position - 1 : 0;
      } else {
        closest.expected_at = token_at + token.size() + ahead.matched;
        closest.shown_at = ahead.position;
      }
    }
  }
  if (closest.text == nullptr) return std::nullopt;
  return Alteration{side_around(expected, closest.expected_at),
                    side_around(*closest.text, closest.shown_at)};
}

// Compares bytes as they stand, with no decoding and no entities. Without the token on both sides
// there is no anchor, so both are shown from their start.
Alteration exact_alteration(std::string_view expected, std::string_view shown,
                            std::string_view token) {
  std::size_t expected_token = expected.find(token);
  std::size_t shown_token = shown.find(token);
  if (expected_token == std::string_view::npos || shown_token == std::string_view::npos) {
    return {side_around(expected, 0), side_around(shown, 0)};
  }
  std::size_t back = 0;
  while (back < expected_token && back < shown_token &&
         expected[expected_token - back - 1] == shown[shown_token - back - 1]) {
    ++back;
  }
  if (back < expected_token) {
    // The shown text may end before the expected one does: with "abT" and "bT" around the token
    // "T", one byte matches, the expected side points at "a", and the shown side stays at 0
    // instead of wrapping below it.
    return {side_around(expected, expected_token - back - 1),
            side_around(shown, shown_token >= back + 1 ? shown_token - back - 1 : 0)};
  }
  std::size_t expected_at = expected_token + token.size();
  std::size_t shown_at = shown_token + token.size();
  while (expected_at < expected.size() && shown_at < shown.size() &&
         expected[expected_at] == shown[shown_at]) {
    ++expected_at;
    ++shown_at;
  }
  // If one text ends first, its position is its end and its side has nothing from the caret on.
  return {side_around(expected, expected_at), side_around(shown, shown_at)};
}

std::string alteration_text(const Alteration& alteration) {
  // Both labels are 12 characters wide, so the two quoted texts start in the same column.
  return side_lines("  expected: ", alteration.expected, "^") + "\n" +
         side_lines("  shown:    ", alteration.shown, "^ first difference");
}

}  // namespace soak
