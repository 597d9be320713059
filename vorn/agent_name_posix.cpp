#include "vorn/agent_name.h"

namespace vorn {

bool is_safe_agent_name(std::string_view name) {
  // A backslash separates nothing here, but the same name must mean the same on Windows.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string_view agent_name_rule() {
  return "an agent name is one path component, not empty, \".\" or \"..\", without \"/\" or "
         "\"\\\"";
}

}  // namespace vorn
