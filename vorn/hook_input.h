// What the host hands a hook: a JSON payload on standard input and, usually, the session id in
// VORN_SESSION_ID.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// A host's payload is a few hundred bytes; past this a payload is not kept.
inline constexpr std::size_t payload_limit = std::size_t{1} << 20;

// The payload, read to its end so that the host's write of it always completes; empty when
// standard input is a terminal, where no payload is coming. Throws VornError when it cannot be
// read or is larger than payload_limit.
std::string read_hook_payload();

struct HookSession {
  // Nothing when neither the environment nor the payload names a session.
  std::optional<std::string> id;
  // Then why, in words for the user.
  std::string_view why_none;
};

// VORN_SESSION_ID when it is set and not empty, else the payload's `session_id`. `payload` is
// nothing when it could not be read.
HookSession hook_session(const std::optional<std::string>& payload);

}  // namespace vorn
