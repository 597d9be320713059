#include "vorn/hook_input.h"

#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "vorn/files.h"

namespace vorn {

std::string read_hook_payload() {
  if (::isatty(STDIN_FILENO)) return {};
  return read_all(STDIN_FILENO, "the hook payload from standard input");
}

std::optional<std::string> hook_session_id(std::string_view payload) {
  if (const char* variable = std::getenv("VORN_SESSION_ID"); variable && *variable) {
    return std::string(variable);
  }
  const auto parsed = nlohmann::json::parse(payload, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto session_id = parsed.find("session_id");
  if (session_id == parsed.end() || !session_id->is_string()) return std::nullopt;
  std::string value = session_id->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace vorn
