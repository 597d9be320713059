// hook_soak run as its users run it, for the tests that look at its output: the program with
// arguments and a fault for faulty_vorn, a scratch directory of its own as its temporary directory
// (TMPDIR, or TMP and TEMP on Windows), which must hold nothing afterwards but the homes it says it
// kept; and the pieces of a report the tests compare.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "selftest/support/child_process.h"
#include "selftest/support/scratch_directory.h"

namespace selftest::soak_runs {

struct SoakRun {
  // Kept for as long as the run is looked at, so that a kept home can be examined.
  std::unique_ptr<selftest::ScratchDirectory> temporary;
  selftest::ChildResult result;
  std::vector<std::string> lines;
  // What the temporary directory held afterwards, sorted.
  std::vector<std::filesystem::path> left_behind;
};

// From `working_directory` when one is given, else from the test's own.
SoakRun run_soak(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& fault = "", const std::string& working_directory = "");

// A kept home and the plan file written beside it, as a run leaves them behind.
std::vector<std::filesystem::path> kept_with_plan(const std::string& home);

// How many numbered steps the report shows.
std::size_t numbered_steps(const SoakRun& run);

// The report from the broken promise down to the seed: the promise and the numbered steps with
// their runs, without the first line's seed and the time the search took.
std::string failure_sequence(const SoakRun& run);

// The arguments of a replay command, split at blanks as a shell would split them here.
std::vector<std::string> words_of(const std::string& text);

// `errors` without the progress lines that a run not on a terminal writes every ten seconds, which
// a slow machine may make a short run long enough to show.
std::string without_progress(const std::string& errors);

// The rest of the first line that starts with `start`, or "" when none does.
std::string line_starting(const SoakRun& run, const std::string& start);

// A --cli that hook_soak refuses before any run: what it is, its path, and the reason the refusal
// gives after the path.
struct RefusedCli {
  std::string what;
  std::filesystem::path path;
  std::string refusal;
};

// What only this platform refuses, made in `scratch` (soak_run_posix.cpp, soak_run_windows.cpp).
std::vector<RefusedCli> platform_refused_clis(const std::filesystem::path& scratch);

// Every subcommand with its median and 99th percentile; a short sequence may have no hook-idle.
inline const std::string latency_pattern =
    "hook latency: deliver median [0-9.]+ ms, 99th percentile [0-9.]+ ms \\([0-9]+ runs\\); "
    "hook-check median [0-9.]+ ms, 99th percentile [0-9.]+ ms \\([0-9]+ runs\\); hook-idle "
    "(median [0-9.]+ ms, 99th percentile [0-9.]+ ms \\([0-9]+ runs\\)|no runs)";

}  // namespace selftest::soak_runs
