// Which agent names vorn accepts. An agent name becomes a directory name under the vornery
// directory, so a name is accepted only when it can never denote anything but a direct child of
// that directory. What that takes is the file system's to say, so the rule is the platform's:
// everywhere a name is not empty, "." or "..", and has no "/", "\" or NUL; on Windows it also has
// no drive or stream colon, none of the characters Windows reserves (<>"|?* and the control
// characters) and no trailing dot or space, which Windows strips (so that "..." would be the
// vornery directory itself and "agent." another agent's perch).
#pragma once

#include <string_view>

namespace vorn {

bool is_safe_agent_name(std::string_view name);

// The rule in words, for the message that refuses a name.
std::string_view agent_name_rule();

}  // namespace vorn
