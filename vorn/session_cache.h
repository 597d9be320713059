// The session cache: one compact JSON object that maps every session id found in the agent
// records to the name of its agent, {"<session id>":"<agent name>",...}, keys in byte order.
// It is only a hint: a reader must confirm an answer against the agent's record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

using AgentsBySession = std::map<std::string, std::string, std::less<>>;

// The agent the cache text names for the session; nothing when the text is not a cache or does
// not name the session.
std::optional<std::string> cached_agent(std::string_view cache_text, std::string_view session_id);

std::string session_cache_text(const AgentsBySession& agents_by_session);

}  // namespace vorn
