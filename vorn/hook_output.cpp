#include "vorn/hook_output.h"

#include <nlohmann/json.hpp>

namespace vorn {

std::string escape_xml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char character : text) {
    switch (character) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += character;
    }
  }
  return escaped;
}

std::string hook_check_output(const std::vector<SpoolMessage>& messages) {
  std::string context = "<vorn_messages>\n";
  for (const SpoolMessage& message : messages) {
    context += "<message from=\"" + escape_xml(message.from_id) + "\">" + escape_xml(message.body) +
               "</message>\n";
  }
  context += "</vorn_messages>";

  nlohmann::ordered_json output;
  output["hookSpecificOutput"]["hookEventName"] = "UserPromptSubmit";
  output["hookSpecificOutput"]["additionalContext"] = std::move(context);
  return output.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vorn
