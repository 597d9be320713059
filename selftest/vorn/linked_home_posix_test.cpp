// A home, TREL_HOME or the folder of the perches reached through symbolic links is an ordinary
// place to keep agents (a home on another disk; a temporary folder that is itself a link): vorn
// delivers and shows there as anywhere. Only a link at the name of a file of vorn's own is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"
#include "selftest/vorn/scratch_home.h"

namespace selftest::vorn {
namespace {

namespace fs = std::filesystem;

constexpr const char* linked_agent = "linked-agent";
constexpr const char* linked_session = "linked-session";

struct LinkedPlace {
  const char* label;
  // Moves the place aside, puts a link in its stead, and gives the variables that reach it
  // through the link.
  std::vector<VariableChange> (*link)(const ScratchHome& home, const fs::path& elsewhere);
};

void PrintTo(const LinkedPlace& place, std::ostream* out) { *out << place.label; }

// `place` moved into `elsewhere`, a link left at its name.
void replace_by_link(const fs::path& place, const fs::path& elsewhere) {
  const fs::path moved = elsewhere / place.filename();
  fs::rename(place, moved);
  fs::create_directory_symlink(moved, place);
}

const LinkedPlace linked_places[] = {
    {"Home",
     [](const ScratchHome& home, const fs::path& elsewhere) -> std::vector<VariableChange> {
       const fs::path link = elsewhere / "home-link";
       fs::create_directory_symlink(home.path(), link);
       return {{"HOME", utf8_text(link)}, {"TREL_HOME", utf8_text(link / ".trel")}};
     }},
    {"TrelHome",
     [](const ScratchHome& home, const fs::path& elsewhere) -> std::vector<VariableChange> {
       replace_by_link(home.path() / ".trel", elsewhere);
       return {};
     }},
    {"PerchesFolder",
     [](const ScratchHome& home, const fs::path& elsewhere) -> std::vector<VariableChange> {
       replace_by_link(home.vornery(), elsewhere);
       return {};
     }},
    {"Perch",
     [](const ScratchHome& home, const fs::path& elsewhere) -> std::vector<VariableChange> {
       replace_by_link(home.vornery() / linked_agent, elsewhere);
       return {};
     }},
};

class LinkedHome : public testing::TestWithParam<LinkedPlace> {};

TEST_P(LinkedHome, DeliversAndShowsAsAnywhere) {
  ScratchHome home;
  home.register_agent(linked_agent, linked_session);
  ScratchDirectory elsewhere("vorn-selftest-elsewhere-");
  const std::vector<VariableChange> through_link = GetParam().link(home, elsewhere.path());
  const auto run = [&](ChildOptions options) {
    options.environment.insert(options.environment.end(), through_link.begin(), through_link.end());
    return home.run(std::move(options));
  };

  const ChildResult delivered = run({.arguments = {"deliver", linked_agent, "sender"},
                                     .environment = {{"VORN_SESSION_ID", std::nullopt}},
                                     .input = "through the link"});
  EXPECT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
  EXPECT_EQ(delivered.stderr_bytes, "");

  const ChildResult checked = run(home.hook_options("hook-check", linked_session));
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.stderr_bytes, "");
  EXPECT_NE(checked.stdout_bytes.find("through the link"), std::string::npos)
      << checked.stdout_bytes;

  const ChildResult again = run(home.hook_options("hook-check", linked_session));
  EXPECT_EQ(again.stdout_bytes, "") << "shown twice";
}

INSTANTIATE_TEST_SUITE_P(Places, LinkedHome, testing::ValuesIn(linked_places),
                         [](const testing::TestParamInfo<LinkedPlace>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace selftest::vorn
