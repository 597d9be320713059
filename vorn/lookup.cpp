/*
 * Maps a session id to an agent name, trying the cache text before the agent records. A cached
 * name counts only once the agent's own record confirms it; otherwise all perches are scanned into
 * a map, which both answers the question and yields the new cache text. Unreadable or malformed
 * files count as naming nothing, so one bad record does not stop the search.
 */
#include "vorn/lookup.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "vorn/agent_name.h"
#include "vorn/error.h"
#include "vorn/files.h"
#include "vorn/locations.h"
#include "vorn/session_cache.h"
#include "vorn/utf8_path.h"

namespace vorn {
namespace {

std::optional<std::string> read_cache(const std::filesystem::path& cache_path) {
  try {
    return read_file(cache_path);
  } catch (const VornError&) {
    // A missing or unreadable cache is a cache miss; the scan below still finds the agent.
    return std::nullopt;
  }
}

// Perch names in byte order, so that when two records claim one session the choice is stable.
std::vector<std::string> perch_names(const std::filesystem::path& vornery) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overloads make a failed listing end the loop instead of throwing; names
  // gathered until then are still used.
  for (std::filesystem::directory_iterator entry(vornery, error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name;
    try {
      name = utf8_text(entry->path().filename());
    } catch (const std::exception&) {
      // Not valid Unicode, so no agent record can name it; it must not end the scan.
      continue;
    }
    std::error_code entry_error;
    if (is_safe_agent_name(name) && entry->is_directory(entry_error)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

AgentsBySession scan_agent_records(const std::filesystem::path& vornery) {
  AgentsBySession agents_by_session;
  for (const std::string& name : perch_names(vornery)) {
    if (auto session_id = recorded_session(vornery / path_from_utf8(name))) {
      // The first insertion for a session wins: if perches "alpha" and "beta" both record session
      // s1, the sorted order keeps "alpha".
      agents_by_session.emplace(std::move(*session_id), name);
    }
  }
  return agents_by_session;
}

}  // namespace

std::optional<std::string> recorded_session(const std::filesystem::path& perch) {
  std::string text;
  try {
    text = read_file(perch / agent_record_name);
  } catch (const VornError&) {
    return std::nullopt;
  }
  const auto record = nlohmann::json::parse(text, nullptr, false);
  // Text that is not valid JSON parses to a discarded value, which is not an object either, so it
  // leaves here too.
  if (!record.is_object()) return std::nullopt;
  const auto session_id = record.find("session_id");
  if (session_id == record.end() || !session_id->is_string()) return std::nullopt;
  return session_id->get<std::string>();
}

AgentLookup find_agent(const std::filesystem::path& vornery, std::string_view session_id) {
  const std::filesystem::path cache_path = vornery / session_cache_name;
  const std::optional<std::string> cache_text = read_cache(cache_path);
  if (cache_text) {
    const std::optional<std::string> cached = cached_agent(*cache_text, session_id);
    // The cached name is checked before it becomes part of a path. A record that names no session
    // compares unequal to the id, so a stale entry falls through to the scan.
    if (cached && is_safe_agent_name(*cached) &&
        recorded_session(vornery / path_from_utf8(*cached)) == session_id) {
      return {*cached, {}};
    }
  }

  AgentLookup lookup;
  // Without the directory there is nothing to scan and nowhere to put a cache, so none is written.
  if (!directory_exists(vornery)) return lookup;
  const AgentsBySession agents_by_session = scan_agent_records(vornery);
  if (const auto found = agents_by_session.find(session_id); found != agents_by_session.end()) {
    lookup.agent_name = found->second;
  }
  const std::string fresh_text = session_cache_text(agents_by_session);
  // A missing cache compares unequal to any text, so it is written even when the scan found no
  // agent; an identical one is left alone.
  if (cache_text != fresh_text) {
    try {
      replace_file_atomically(cache_path, fresh_text);
    } catch (const VornError& failure) {
      lookup.cache_failure = failure.what();
    }
  }
  return lookup;
}

}  // namespace vorn
