#include "vorn/agent_name.h"

namespace vorn {
namespace {

// Separators, the drive and stream colon, and the characters Windows keeps for wildcards and
// redirection.
constexpr std::string_view reserved_characters = "/\\:*?\"<>|";

bool is_control_character(char character) { return static_cast<unsigned char>(character) < 0x20; }

}  // namespace

bool is_safe_agent_name(std::string_view name) {
  // A trailing dot rules out "." and ".." too.
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (const char character : name) {
    if (is_control_character(character) ||
        reserved_characters.find(character) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string_view agent_name_rule() {
  return "an agent name is one path component, not empty, \".\" or \"..\", without \"/\", \"\\\", "
         "\":\", \"*\", \"?\", \"\"\", \"<\", \">\", \"|\" or control characters, and not ending "
         "in \".\" or \" \"";
}

}  // namespace vorn
