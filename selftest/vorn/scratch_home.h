// A throw-away home for black-box runs of the built vorn: a scratch directory, removed with
// everything in it when the ScratchHome goes. Agents are registered the way the host's side does
// it (a perch with an empty inbox and an `info.json` naming the session), and runs of vorn get
// HOME, USERPROFILE and TREL_HOME pointed into the home. Runs may be made from several threads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "selftest/support/build_paths.h"
#include "selftest/support/child_process.h"
#include "selftest/support/scratch_directory.h"

namespace selftest::vorn {

class ScratchHome {
 public:
  ScratchHome();

  const std::filesystem::path& path() const { return directory_.path(); }
  std::filesystem::path vornery() const { return path() / ".trel" / "vornery"; }

  // Creates the perch with an empty inbox and the agent record; returns the perch.
  std::filesystem::path register_agent(std::string_view agent_name,
                                       std::string_view session_id) const;

  // A hook run as the host makes it: VORN_SESSION_ID set and the payload on standard input.
  // `output_closed`: vorn's standard output is a pipe nobody reads, so every write to it fails.
  ChildResult run_hook(std::string_view subcommand, std::string_view session_id,
                       bool output_closed = false) const;

  // The options of that run, for a test that changes them before calling run().
  ChildOptions hook_options(std::string_view subcommand, std::string_view session_id) const;

  // `vorn deliver RECIPIENT SENDER` with the body on standard input and no session variable.
  ChildResult deliver(std::string_view recipient, std::string_view sender,
                      std::string_view body) const;

  // Any run of vorn, inheriting the test's environment with the home's variables set first, so
  // that the run's own changes win. Standard input is a pipe, as the host gives it, even when
  // the run has no input. `program` is the built vorn unless a test names another (the build of
  // vorn with pauses, or a shell that sets limits before it starts vorn).
  ChildResult run(ChildOptions options, const std::string& program = build_paths::vorn) const;

 private:
  ScratchDirectory directory_{"vorn-selftest-"};
};

}  // namespace selftest::vorn
