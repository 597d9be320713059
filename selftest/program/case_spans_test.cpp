// The case table's source spans must name each case where its scenario is defined; checked
// against the text of the program's own source so that moving code cannot leave them wrong.
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "selftest/support/build_paths.h"
#include "selftest/support/child_process.h"
#include "selftest/support/files.h"

namespace selftest {
namespace {

// Returns the listing as the program printed it, one JSON object to a line. The exit status is not
// looked at here; a listing that lacks cases fails the comparison of names that ends the test.
std::string run_listing() {
  const ChildResult listing =
      run_child(build_paths::hook_chain_program,
                {.arguments = {"-X", "experimental", "--list", "--format", "json"},
                 .environment = {{"HARNESS_ALLOW_EXPERIMENTAL", "1"}}});
  // Whatever the program complains about belongs in the test's log.
  std::cerr << listing.stderr_bytes;
  return listing.stdout_bytes;
}

std::vector<std::string> source_lines() {
  std::istringstream file(read_file(build_paths::hook_chain_source));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(CaseSpans, NameTheScenarioDefinitions) {
  std::vector<std::string> lines = source_lines();
  ASSERT_FALSE(lines.empty());
  std::istringstream listing(run_listing());
  std::vector<std::string> names;
  for (std::string line; std::getline(listing, line);) {
    nlohmann::json event = nlohmann::json::parse(line);
    // Only events of this kind are read for a name and a span.
    if (event["event"] != "discovered") continue;
    std::string name = event["name"];
    names.push_back(name);
    EXPECT_EQ(event["source_path"], HOOK_CHAIN_SOURCE_SHOWN);
    std::size_t line_number = event["start_line"];
    std::size_t column = event["start_col"];
    // The span covers the name alone, on one line, and its end is exclusive. After "void " a name
    // starts at column 6, so the 25 characters of hook_idle_sets_idle_ready end at column 31.
    ASSERT_EQ(event["end_line"], line_number) << name;
    ASSERT_EQ(event["end_col"], column + name.size()) << name;
    // Lines and columns count from 1. These checks are assertions because the test must stop
    // before a 0 wraps around in the subtractions or a line past the end is indexed.
    ASSERT_GE(line_number, 1u);
    ASSERT_LE(line_number, lines.size()) << name;
    const std::string& text = lines[line_number - 1];
    ASSERT_GE(column, 1u);
    EXPECT_EQ(text.substr(column - 1, name.size()), name) << name << " at line " << line_number;
    // Searching backwards from position 0 can match only at the start of the line, so an indented
    // call of the same name does not pass for the definition.
    EXPECT_EQ(text.rfind("void ", 0), 0u) << "not a definition: " << text;
  }
  // The order counts as well as the set of names, so a case added to the program, renamed or
  // listed elsewhere needs a change here.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
                       "hook_check_drains_pending_message", "hook_check_no_messages_returns_empty",
                       "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready",
                       "session_cache_populated_on_lookup"}));
}

}  // namespace
}  // namespace selftest
