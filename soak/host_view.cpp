#include "soak/host_view.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "harness/utf8.h"
#include "soak/plan.h"

namespace soak {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::string_view markup = "&<>\"'";
// "&#x00027;" and the like: no entity for a markup character is longer.
constexpr std::size_t longest_entity = 10;
// Characters of context shown before and after the first difference.
constexpr std::size_t context_before = 24;
constexpr std::size_t context_after = 40;

// Valid UTF-8 with each run of U+FFFD written once: how many a broken sequence is worth is the
// decoder's choice, not the CLI's fault.
std::string normalized(std::string_view bytes) {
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
  if (!text.starts_with('&')) return std::nullopt;
  std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos || semicolon >= longest_entity) return std::nullopt;
  std::string_view name = text.substr(1, semicolon - 1);
  static constexpr std::array<std::pair<std::string_view, char>, 5> named{
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
  for (const auto& [entity, character] : named) {
    if (name == entity) return std::pair(character, semicolon + 1);
  }
  if (!name.starts_with('#')) return std::nullopt;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits.starts_with('x') || digits.starts_with('X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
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
  if (value >= 0x80 || markup.find(static_cast<char>(value)) == std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair(static_cast<char>(value), semicolon + 1);
}

bool is_markup(char byte) { return markup.find(byte) != std::string_view::npos; }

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
      for (std::size_t length = 3; length <= longest_entity && length <= position; ++length) {
        auto entity = entity_at(text.substr(position - length, length));
        if (entity && entity->first == wanted && entity->second == length) {
          add(next, position - length);
        }
      }
    }
    if (next.empty()) return {done, *std::max_element(frontier.begin(), frontier.end())};
    std::swap(frontier, next);
  }
  return {expected.size(), frontier.front()};
}

std::size_t character_start(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  while (index > 0 && index < text.size() &&
         (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) {
    --index;
  }
  return index;
}

// The text with every character a terminal would act on or hide written as an escape.
std::string visible(std::string_view text) {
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
    } else if (code < 0x20 || code == 0x7F || harness::acts_on_terminal(code)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(code));
      out += escaped;
    } else {
      out += bytes;
    }
  }
  return out;
}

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
      std::string(label) + "\"" + (side.cut_before ? "…" : "") + visible(side.before);
  std::size_t column = characters(line);
  line += visible(side.from) + "\"" + (side.cut_after ? "…" : "");
  return line + "\n" + std::string(column, ' ') + std::string(caret);
}

}  // namespace

HostView::HostView(std::string output) : output_(normalized(output)) {
  nlohmann::json value = nlohmann::json::parse(output_, nullptr, false);
  if (value.is_discarded()) return;
  is_json_ = true;
  collect_strings(value, strings_);
  for (std::string& text : strings_) text = normalized(text);
}

std::vector<std::size_t> HostView::tokens() const {
  if (!is_json_) return tokens_in(output_);
  std::vector<std::size_t> found;
  for (const std::string& text : strings_) {
    std::vector<std::size_t> more = tokens_in(text);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

std::optional<Alteration> HostView::alteration(std::string_view body,
                                               std::string_view token) const {
  std::string expected = normalized(body);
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
      if (closest.text != nullptr && matched <= closest.matched) continue;
      closest = {text, matched, 0, 0};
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

std::string alteration_text(const Alteration& alteration) {
  return side_lines("  expected: ", alteration.expected, "^") + "\n" +
         side_lines("  shown:    ", alteration.shown, "^ first difference");
}

}  // namespace soak
