// Where vorn keeps its state. The data directory is TREL_HOME, else HOME/.trel, else
// USERPROFILE/.trel; under it the `vornery` directory holds one perch per agent, named after the
// agent, and the session cache. The markers, the check lock and the spool live directly in a
// perch.
#pragma once

#include <filesystem>
#include <string_view>

namespace vorn {

inline constexpr std::string_view session_cache_name = ".session-cache";
inline constexpr std::string_view agent_record_name = "info.json";
inline constexpr std::string_view spool_name = "spool.db";
inline constexpr std::string_view pending_marker_name = ".has-messages";
inline constexpr std::string_view idle_marker_name = ".idle-ready";
// Held by the hook-check that is showing the agent's messages, so that two checks never show
// the same ones; deliveries never take it.
inline constexpr std::string_view check_lock_name = ".check-lock";

// Throws VornError when none of the three variables is set.
std::filesystem::path data_directory();

std::filesystem::path vornery_directory();

}  // namespace vorn
