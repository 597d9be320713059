// What the black-box tests share: the built programs, a private scratch directory per run, the
// environment handed to a program, the reports' expected texts, and the records of fake_vorn.
// Paths are UTF-8 text in the form the built programs open them (drive Z: under wine).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "selftest/support/build_paths.h"
#include "selftest/support/child_process.h"
#include "selftest/support/scratch_directory.h"

namespace selftest::blackbox {

inline const std::string real_program = build_paths::hook_chain_program;
inline const std::string fake_program = build_paths::hook_chain_fake_program;
inline const std::string missing_cli_program = build_paths::hook_chain_missing_cli_program;
inline const std::string fake_cli_path = build_paths::fake_vorn;
inline const std::string source_path = build_paths::hook_chain_source;
// The program's source as its failure reports name it, with the platform's separator.
inline const std::string source_path_shown = HOOK_CHAIN_SOURCE_SHOWN;

inline const std::vector<std::string> case_names = {
    "full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",  "hook_check_no_messages_returns_empty",
    "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready",
    "session_cache_populated_on_lookup",
};
// The case that runs every subcommand (deliver, hook-check, hook-idle), and the shortest one.
inline const std::string chain_case = "full_hook_chain_deliver_check_idle";
inline const std::string empty_case = "hook_check_no_messages_returns_empty";

using Variables = std::vector<std::pair<std::string, std::string>>;

// A fresh directory holding `temporary` (the program's temporary directory, empty at the start;
// named by TMPDIR or, on Windows, TMP) and `record`
// (fake_vorn's records); removed with everything in it when the scratch goes.
class Scratch {
 public:
  Scratch();

  const std::filesystem::path& root() const { return directory_.path(); }
  std::filesystem::path temporary() const { return root() / "temporary"; }
  std::filesystem::path record() const { return root() / "record"; }

  // A run that inherits nothing: its whole environment is the temporary-directory variable and
  // FAKE_VORN_RECORD pointing into the scratch, then `extra` (a later entry wins).
  ChildOptions run_options(const Variables& extra = {}) const;

 private:
  ScratchDirectory directory_{"hook_chain_blackbox."};
};

// Runs a program with `--exact CASE --test-threads=1` under the scratch's environment.
ChildResult run_one_case(const std::string& program, std::string_view case_name,
                         const Scratch& scratch, const Variables& variables,
                         bool ignore_child_exits = false);

// The run's stdout with the parts that change from run to run replaced: the thread id of a
// failure report by "ID", the run time by "N.NN", and a temporary home's six random characters by
// "XXXXXX".
std::string normalized(std::string_view report);

// The whole stdout of a `--exact NAME --test-threads=1` run, normalized.
std::string passing_report(std::string_view case_name);
std::string failing_report(std::string_view case_name, std::size_t line, std::size_t column,
                           std::string_view message);

std::vector<std::string> directory_names(const std::filesystem::path& directory);

// One run of fake_vorn as it recorded itself.
struct Invocation {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::string stdin_bytes;
  pid_t pid;
  pid_t parent_pid;
  std::string working_directory;
  std::filesystem::path home_copy;
};

// In the order the runs were numbered, leaving out a run killed before it recorded its ids.
std::vector<Invocation> recorded_invocations(const std::filesystem::path& record);

// The process id a run wrote to `file`, waiting a moment for a run still writing it; nothing when
// none comes (the run was killed first).
std::optional<pid_t> recorded_process_id(const std::filesystem::path& file);

// The value of NAME in "NAME=VALUE" entries; `found` says whether it is there at all.
std::string variable_value(const std::vector<std::string>& environment, std::string_view name,
                           bool* found = nullptr);

}  // namespace selftest::blackbox
