// A throw-away home for black-box runs of vorn: a fresh directory in the system's temporary
// directory, removed with everything in it when the ScratchHome goes. Agents are registered the
// way the host's side does it (a perch with an empty inbox and an `info.json` naming the session),
// and runs of vorn get HOME, USERPROFILE and TREL_HOME pointed into the home.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vorn_process.h"

namespace vorn_test {

class ScratchHome {
 public:
  ScratchHome();
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;
  ~ScratchHome();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path vornery() const { return path_ / ".trel" / "vornery"; }

  // Creates the perch with an empty inbox and the agent record; returns the perch.
  std::filesystem::path register_agent(std::string_view agent_name,
                                       std::string_view session_id) const;

  // A hook run as the host makes it: VORN_SESSION_ID set and the payload on standard input.
  VornResult run_hook(std::string_view subcommand, std::string_view session_id,
                      bool output_closed = false) const;

  // `vorn deliver RECIPIENT SENDER` with the body on standard input and no session variable.
  VornResult deliver(std::string_view recipient, std::string_view sender,
                     std::string_view body) const;

  // Any run, with the home's variables added to the run's own environment changes.
  VornResult run(VornRun run) const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

}  // namespace vorn_test
