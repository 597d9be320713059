// Where vorn keeps its state. The data directory is TREL_HOME, else HOME/.trel, else
// USERPROFILE/.trel; under it the `vornery` directory holds one perch per agent, named after the
// agent, and the session cache. The markers and the spool live directly in a perch.
#pragma once

#include <filesystem>
#include <string_view>

namespace vorn {

inline constexpr std::string_view kSessionCacheName = ".session-cache";
inline constexpr std::string_view kAgentRecordName = "info.json";
inline constexpr std::string_view kSpoolName = "spool.db";
inline constexpr std::string_view kPendingMarkerName = ".has-messages";
inline constexpr std::string_view kIdleMarkerName = ".idle-ready";

// Throws VornError when none of the three variables is set.
std::filesystem::path data_directory();

std::filesystem::path vornery_directory();

}  // namespace vorn
