// What the host hands a hook: a JSON payload on standard input and, usually, the session id in
// VORN_SESSION_ID.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The payload, read to its end so that the host's write of it always completes; nothing when
// standard input is a terminal, where no payload is coming.
std::string read_hook_payload();

// VORN_SESSION_ID when it is set and not empty, else the payload's `session_id`; nothing when
// neither names a session.
std::optional<std::string> hook_session_id(std::string_view payload);

}  // namespace vorn
