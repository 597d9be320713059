#include "vorn/hook_input.h"

#include <nlohmann/json.hpp>

#include "vorn/files.h"
#include "vorn/system.h"

namespace vorn {

std::string read_hook_payload() {
  if (standard_input_is_terminal()) return {};
  return read_standard_input("the hook payload from standard input");
}

std::optional<std::string> hook_session_id(std::string_view payload) {
  if (auto variable = environment_variable("VORN_SESSION_ID")) return variable;
  const auto parsed = nlohmann::json::parse(payload, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto session_id = parsed.find("session_id");
  if (session_id == parsed.end() || !session_id->is_string()) return std::nullopt;
  std::string value = session_id->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace vorn
