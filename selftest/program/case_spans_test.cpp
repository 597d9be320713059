// The case table's source spans must name each case where its scenario is defined; checked
// against the text of the program's own source so that moving code cannot leave them wrong.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string run_listing() {
  std::string command = std::string("HARNESS_ALLOW_EXPERIMENTAL=1 '") + HOOK_CHAIN_PROGRAM +
                        "' -X experimental --list --format json";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  std::size_t read;
  while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  pclose(pipe);
  return out;
}

std::vector<std::string> source_lines() {
  std::ifstream file(HOOK_CHAIN_SOURCE);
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
    if (event["event"] != "discovered") continue;
    std::string name = event["name"];
    names.push_back(name);
    EXPECT_EQ(event["source_path"], "tests/hook_chain.cpp");
    std::size_t line_number = event["start_line"];
    std::size_t column = event["start_col"];
    ASSERT_EQ(event["end_line"], line_number) << name;
    ASSERT_EQ(event["end_col"], column + name.size()) << name;
    ASSERT_GE(line_number, 1u);
    ASSERT_LE(line_number, lines.size()) << name;
    const std::string& text = lines[line_number - 1];
    ASSERT_GE(column, 1u);
    EXPECT_EQ(text.substr(column - 1, name.size()), name) << name << " at line " << line_number;
    EXPECT_EQ(text.rfind("void ", 0), 0u) << "not a definition: " << text;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
                       "hook_check_drains_pending_message", "hook_check_no_messages_returns_empty",
                       "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready",
                       "session_cache_populated_on_lookup"}));
}

}  // namespace
