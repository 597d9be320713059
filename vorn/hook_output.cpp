#include "vorn/hook_output.h"

#include <string_view>

#include "vorn/utf8_text.h"

namespace vorn {
namespace {

// The fixed parts of the output, already in their JSON-escaped form.
constexpr std::string_view output_opening =
    R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":")"
    R"(<vorn_messages>\n)";
constexpr std::string_view message_opening = R"(<message from=\")";
constexpr std::string_view sender_end = R"(\">)";
constexpr std::string_view message_end = R"(</message>\n)";
constexpr std::string_view output_closing = "</vorn_messages>\"}}\n";

// No byte of the text grows past this in the output ("&quot;", "\u001f").
constexpr std::size_t longest_escape = 6;

// The escape of a byte that XML or JSON does not take as itself; empty for one that it does.
std::string_view escape_of(unsigned char byte) {
  static constexpr std::string_view control_escapes[0x20] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  if (byte < 0x20) return control_escapes[byte];
  switch (byte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    case '\\':
      return "\\\\";
    default:
      return {};
  }
}

// Appends the text escaped for XML and then for a JSON string, copying runs of bytes that need
// nothing in one piece.
void append_escaped(std::string& output, std::string_view text) {
  constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
  std::size_t run_start = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const Utf8Step step = next_utf8_step(text, position);
    const std::string_view escape = step.well_formed && step.length == 1
                                        ? escape_of(static_cast<unsigned char>(text[position]))
                                    : step.well_formed ? std::string_view()
                                                       : replacement_character;
    if (escape.empty()) {
      position += step.length;
      continue;
    }
    output.append(text.substr(run_start, position - run_start));
    output.append(escape);
    position += step.length;
    run_start = position;
  }
  output.append(text.substr(run_start));
}

}  // namespace

std::string hook_check_output(const std::vector<SpoolMessage>& messages) {
  // Reserved once for the longest possible output; pages that are never written cost nothing.
  std::size_t capacity = output_opening.size() + output_closing.size();
  for (const SpoolMessage& message : messages) {
    capacity += message_opening.size() + sender_end.size() + message_end.size() +
                longest_escape * (message.from_id.size() + message.body.size());
  }
  std::string output;
  output.reserve(capacity);
  output.append(output_opening);
  for (const SpoolMessage& message : messages) {
    output.append(message_opening);
    append_escaped(output, message.from_id);
    output.append(sender_end);
    append_escaped(output, message.body);
    output.append(message_end);
  }
  output.append(output_closing);
  return output;
}

}  // namespace vorn
