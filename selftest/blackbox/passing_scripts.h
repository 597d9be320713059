// Scripts under which fake_vorn does, for each case, what the reference vorn does, so that the
// case passes. Each is set under the variable of the case's own agent, so that all seven can be
// given to one run and a test can replace one case's script alone.
#pragma once

#include <string>
#include <string_view>

#include "selftest/blackbox/run_support.h"

namespace selftest::blackbox {

// What a draining hook-check prints for the spool drain case's row.
inline constexpr std::string_view drain_output =
    R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":)"
    R"("<vorn_messages><message from=\"friend\">Hello from integration test</message>)"
    R"(</vorn_messages>"}})";

// What a draining hook-check prints for the full chain's delivered message.
inline constexpr std::string_view chain_output =
    R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":)"
    R"("<vorn_messages><message from=\"test-sender\">Chain test message\n</message>)"
    R"(</vorn_messages>"}})";

// The agent a case registers.
std::string_view agent_of(std::string_view case_name);

Variables passing_scripts(std::string_view case_name);
Variables all_passing_scripts();

}  // namespace selftest::blackbox
