/*
 * Converts between the cache's JSON text and session-to-agent entries, without touching the file
 * itself.
 */
#include "vorn/session_cache.h"

#include <nlohmann/json.hpp>

namespace vorn {

std::optional<std::string> cached_agent(std::string_view cache_text, std::string_view session_id) {
  const auto cache = nlohmann::json::parse(cache_text, nullptr, false);
  if (!cache.is_object()) return std::nullopt;
  const auto entry = cache.find(session_id);
  if (entry == cache.end() || !entry->is_string()) return std::nullopt;
  return entry->get<std::string>();
}

std::string session_cache_text(const AgentsBySession& agents_by_session) {
  // An ordered object keeps insertion order, so the map's sorted keys give equal maps equal text.
  nlohmann::ordered_json cache = nlohmann::ordered_json::object();
  for (const auto& [session_id, agent_name] : agents_by_session) cache[session_id] = agent_name;
  // Invalid UTF-8 is replaced, where the default handler would throw.
  return cache.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vorn
