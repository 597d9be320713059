/*
 * Builds the environment variables that script fake_vorn so that each case passes. A table ties
 * each case to its agent, and passing_scripts() combines that agent with a subcommand to name each
 * variable. Because the agents differ, all_passing_scripts() can join the lists of all the cases
 * without one case's variables replacing another's.
 */
#include "selftest/blackbox/passing_scripts.h"

#include <gtest/gtest.h>

#include "selftest/blackbox/fake_script.h"

namespace selftest::blackbox {
namespace {

using fake_vorn::script;
using fake_vorn::script_variable;

struct CaseAgent {
  std::string_view case_name;
  std::string_view agent;
};

constexpr CaseAgent case_agents[] = {
    {"full_hook_chain_deliver_check_idle", "chain-agent"},
    {"hook_check_clears_idle_ready", "idle-agent"},
    {"hook_check_drains_pending_message", "msg-agent"},
    {"hook_check_no_messages_returns_empty", "empty-agent"},
    {"hook_idle_leaves_messages_for_poll", "idle-drain-agent"},
    {"hook_idle_sets_idle_ready", "idle-set-agent"},
    {"session_cache_populated_on_lookup", "cache-agent"},
};

}  // namespace

std::string_view agent_of(std::string_view case_name) {
  for (const CaseAgent& entry : case_agents) {
    if (entry.case_name == case_name) return entry.agent;
  }
  // The failure is recorded but does not stop the test: the caller goes on with an empty agent,
  // and passing_scripts() then returns no scripts.
  ADD_FAILURE() << "no case " << case_name;
  return {};
}

Variables passing_scripts(std::string_view case_name) {
  std::string_view agent = agent_of(case_name);
  auto check = script_variable("hook-check", agent);
  auto idle = script_variable("hook-idle", agent);
  // The three steps share marker files: deliver creates .has-messages, hook-check prints the
  // message and removes that file, and hook-idle creates .idle-ready.
  if (case_name == "full_hook_chain_deliver_check_idle") {
    return {{script_variable("deliver", agent), "touch=.has-messages"},
            {check, script({fake_vorn::print_stdout(chain_output), "remove=.has-messages"})},
            {idle, "touch=.idle-ready"}};
  }
  if (case_name == "hook_check_clears_idle_ready") return {{check, "remove=.idle-ready"}};
  if (case_name == "hook_check_drains_pending_message") {
    // Draining also marks the rows of the messages table as delivered, besides printing the text
    // and removing the marker.
    return {{check, script({fake_vorn::print_stdout(drain_output), "remove=.has-messages",
                            fake_vorn::run_sql("UPDATE messages SET delivered = 1;")})}};
  }
  if (case_name == "hook_idle_leaves_messages_for_poll" ||
      case_name == "hook_idle_sets_idle_ready") {
    return {{idle, "touch=.idle-ready"}};
  }
  if (case_name == "session_cache_populated_on_lookup") {
    // The JSON repeats this case's agent from the table as a literal, so a rename has to be made
    // in both places.
    return {{check, fake_vorn::write_file("../.session-cache",
                                          R"({"test-session-cache-006":"cache-agent"})")}};
  }
  // Reached by hook_check_no_messages_returns_empty, which passes when the fake does nothing.
  return {};
}

Variables all_passing_scripts() {
  Variables all;
  for (const std::string& name : case_names) {
    Variables scripts = passing_scripts(name);
    all.insert(all.end(), scripts.begin(), scripts.end());
  }
  return all;
}

}  // namespace selftest::blackbox
