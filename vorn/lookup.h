// Finding the agent that a host session belongs to. The agent record `info.json` in each perch
// names the agent's session; the session cache answers first, but only while the record of the
// agent it names still names the session. Otherwise every perch is scanned and the cache is
// rewritten from what the scan found.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct AgentLookup {
  // Nothing when no agent is registered for the session.
  std::optional<std::string> agent_name;
  // Why the cache could not be updated; the answer above stands all the same.
  std::string cache_failure;
};

AgentLookup find_agent(const std::filesystem::path& vornery, std::string_view session_id);

// The session id that the agent record in the perch names, if it can be read and names one.
std::optional<std::string> recorded_session(const std::filesystem::path& perch);

}  // namespace vorn
