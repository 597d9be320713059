// What the host hands a hook: a JSON payload on standard input and, usually, the session id in
// VORN_SESSION_ID.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// A host's payload is a few hundred bytes; past this a payload is not kept.
inline constexpr std::size_t payload_limit = std::size_t{1} << 20;

// How long a hook waits for a payload it needs (no VORN_SESSION_ID) to end. A host writes it at
// once, a few hundred bytes; one that keeps its end of the pipe open after a whole JSON payload
// does not wait this long, since reading stops once what came is a whole JSON value.
inline constexpr std::chrono::milliseconds payload_wait{2000};

// The payload; empty when standard input is a terminal, where no payload is coming. When the
// session is known from the environment the payload is not needed: only what has already come is
// read (so that a host's write of a payload that has come completes), never waited for, and
// nothing is said of it. Otherwise it is read to its end, or as far as a whole JSON value, within
// payload_wait and payload_limit. Throws VornError when it cannot be read, is larger than
// payload_limit, or does not end in time.
std::string read_hook_payload(bool session_in_environment);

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
